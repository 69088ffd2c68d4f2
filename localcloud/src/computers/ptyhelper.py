#!/usr/bin/env python3
"""Runs one program on a fresh pseudo-terminal for the localcloud agent.

Usage: ptyhelper.py COLS ROWS PROGRAM [ARGS...]

The agent talks to this helper over three channels:
  stdin   bytes typed into the terminal (written to the PTY master as they are)
  stdout  everything the terminal shows (read from the PTY master)
  fd 3    control, a socket: the helper writes "pid N\\n" once the program
          runs; the agent writes "size COLS ROWS\\n" to resize the terminal.

When the program ends the helper passes on what the terminal still holds and
then ends the same way the program did: the same exit status, or killed by
the same signal, so the agent reads the result exactly as for a plain child.
Node cannot open a PTY without a native addon; Python's standard library can,
and it is on every Debian machine.

Inside a sandbox the computer's spawner (spawner.py) runs the same loop in a
child of its own, with the same descriptors, through relay().
"""

import errno
import fcntl
import os
import pty
import select
import signal
import struct
import sys
import termios

CONTROL_FD = 3


def set_size(fd, cols, rows):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))


def write_all(fd, data):
    while data:
        try:
            n = os.write(fd, data)
        except InterruptedError:
            continue
        data = data[n:]


def exec_program(argv, env=None):
    """Replaces this process with argv, found on the PATH of env (else of
    this process); where it can't, says why and ends as a shell would: 127
    for a program that isn't there, 126 for one that can't run."""
    # Python ignores these for itself; an ignored signal stays ignored
    # across exec, and a program in a pipeline must die of SIGPIPE.
    for s in (signal.SIGPIPE, signal.SIGXFSZ):
        signal.signal(s, signal.SIG_DFL)
    try:
        if env is None:
            os.execvp(argv[0], argv)
        os.execvpe(argv[0], argv, env)
    except Exception as e:
        why = e.strerror if isinstance(e, OSError) and e.strerror else str(e)
        try:
            os.write(2, ("%s: %s\n" % (argv[0] if argv else "", why)).encode(errors="replace"))
        except OSError:
            pass
        os._exit(127 if isinstance(e, (FileNotFoundError, NotADirectoryError, IndexError)) else 126)


def relay(cols, rows, argv, env=None):
    """Runs argv (with env, else this process's environment) on a new
    terminal and relays it until the program ends; its wait status."""
    pid, master = pty.fork()
    if pid == 0:
        os.closerange(3, 256)
        exec_program(argv, env)

    # The child gets the size before it draws anything: it has to wait for
    # its exec, and the size is set right after the fork.
    set_size(master, cols or 80, rows or 24)

    # SIGCHLD must wake the select loop; a wakeup pipe does that without
    # polling.
    wake_r, wake_w = os.pipe()
    os.set_blocking(wake_w, False)
    signal.set_wakeup_fd(wake_w)
    signal.signal(signal.SIGCHLD, lambda *_: None)
    for s in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(s, lambda signum, _f: kill_child(pid, signum))

    try:
        write_all(CONTROL_FD, b"pid %d\n" % pid)
    except OSError:
        pass

    inputs = [master, 0, CONTROL_FD, wake_r]
    control_buf = b""
    status = None
    while status is None:
        try:
            ready, _, _ = select.select(inputs, [], [])
        except InterruptedError:
            ready = []
        if master in ready:
            try:
                data = os.read(master, 65536)
            except OSError as e:
                if e.errno != errno.EIO:
                    raise
                data = b""
            if data:
                write_all(1, data)
            else:
                inputs.remove(master)
        if 0 in ready:
            data = os.read(0, 65536)
            if data:
                write_all(master, data)
            else:
                inputs.remove(0)
        if CONTROL_FD in ready:
            try:
                data = os.read(CONTROL_FD, 4096)
            except OSError:
                data = b""
            if not data:
                inputs.remove(CONTROL_FD)
            control_buf += data
            while b"\n" in control_buf:
                line, control_buf = control_buf.split(b"\n", 1)
                words = line.split()
                if len(words) == 3 and words[0] == b"size":
                    set_size(master, int(words[1]), int(words[2]))
        if wake_r in ready:
            try:
                os.read(wake_r, 4096)
            except BlockingIOError:
                pass
        done, st = os.waitpid(pid, os.WNOHANG)
        if done:
            status = st

    # The program is gone; pass on what it left in the terminal.
    os.set_blocking(master, False)
    while True:
        try:
            data = os.read(master, 65536)
        except (BlockingIOError, OSError):
            break
        if not data:
            break
        write_all(1, data)
    return status


def end_like(status):
    """Ends this process the way the wait status says the program did."""
    if os.WIFSIGNALED(status):
        sig = os.WTERMSIG(status)
        signal.set_wakeup_fd(-1)
        if sig not in (signal.SIGKILL, signal.SIGSTOP):
            signal.signal(sig, signal.SIG_DFL)
        signal.pthread_sigmask(signal.SIG_UNBLOCK, [sig])
        os.kill(os.getpid(), sig)
    os._exit(os.WEXITSTATUS(status) if os.WIFEXITED(status) else 1)


def main():
    end_like(relay(int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]))


def kill_child(pid, signum):
    # The program leads its own session; its whole process group goes.
    try:
        os.killpg(pid, signal.SIGKILL if signum == signal.SIGTERM else signum)
    except OSError:
        pass


if __name__ == "__main__":
    main()
