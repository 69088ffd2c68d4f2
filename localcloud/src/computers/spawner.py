#!/usr/bin/env python3
"""Starts the programs of one computer, as one of its two users, for the
localcloud agent. It runs inside the computer's sandbox and forks every
program there, so each one has what this process has: the computer's
namespaces, mounts, user, capabilities and seccomp filter. Getting into a
sandbox (nsenter, bubblewrap, a shell) costs tens of milliseconds of CPU;
the agent pays that once per computer and user, a fork costs about one.

Usage: spawner.py, with the agent's Node IPC channel (JSON lines) on the
descriptor NODE_CHANNEL_FD names. The agent asks:

  {"t": "run", "id", "argv", "env", "cwd", "stdin": bool, "pty": null or {"cols", "rows"}}
  {"t": "reap", "id"}   the agent has the program's sockets and its pid on
                        its side. Until then the child stays a zombie when
                        it ends, so that its pid is not reused, and this
                        process keeps the child's side of its sockets open,
                        so that none of them ends before the agent reads it

and this process tells:

  {"t": "hello", "pid"}                  once, its own pid in the computer
  {"t": "fd", "id", "slot"}              with one socket passed (SCM_RIGHTS)
                                         for each slot: "stdout", "stderr"
                                         and "stdin" with stdin; with a pty
                                         "pty" (both ways) and "control"
  {"t": "started", "id", "pid"}          the child runs (pid in the computer)
  {"t": "failed", "id", "message"}       nothing was started
  {"t": "exit", "id", "code", "signal"}  how the child ended: an exit status,
                                         or the number of the signal that
                                         killed it

A program gets its sockets as standard input, output and error (input from
/dev/null without stdin) in a session of its own. With a pty the child runs
ptyhelper's relay: the program on a new terminal, "pid N" (the program's own
pid) or "error TEXT" on the control socket, "size COLS ROWS" read from it.
"""

import os
import select
import signal
import socket
import subprocess

import channel
import ptyhelper

CHANNEL = socket.socket(fileno=int(os.environ.get("NODE_CHANNEL_FD", "3")))
CHANNEL.setblocking(True)


def tell(message, fd=None):
    channel.tell(CHANNEL, message, fd)


def complain(text):
    try:
        os.write(2, ("spawner: %s\n" % text).encode(errors="replace"))
    except OSError:
        pass


def child_setup(keep):
    """In a new child: a session of its own, keep[i] as descriptor i, nothing
    else of this process's."""
    os.setsid()
    signal.set_wakeup_fd(-1)
    signal.signal(signal.SIGCHLD, signal.SIG_DFL)
    for i, fd in enumerate(keep):
        os.dup2(fd, i)
    os.closerange(len(keep), os.sysconf("SC_OPEN_MAX"))


def run_plain(req, theirs):
    # vfork and exec in C: a fork of this process would copy its page
    # tables and then fault in every page Python's reference counts touch,
    # some ten milliseconds of CPU per program.
    stdin = theirs.get("stdin")
    try:
        child = subprocess.Popen(
            req["argv"], stdin=stdin.fileno() if stdin else subprocess.DEVNULL, stdout=theirs["stdout"].fileno(),
            stderr=theirs["stderr"].fileno(), cwd=req["cwd"], env=req["env"], start_new_session=True,
            close_fds=True, restore_signals=True)
    except (OSError, ValueError, TypeError, subprocess.SubprocessError):
        # What a shell would do: say why on the program's own standard
        # error and end with 127, 126 or 1.
        return fail_like_a_shell(req, theirs), None
    return child.pid, child


def fail_like_a_shell(req, theirs):
    stdin = theirs.get("stdin")
    pid = os.fork()
    if pid == 0:
        try:
            null = None if stdin else os.open("/dev/null", os.O_RDONLY)
            child_setup([stdin.fileno() if stdin else null, theirs["stdout"].fileno(), theirs["stderr"].fileno()])
            try:
                os.chdir(req["cwd"])
            except OSError as e:
                os.write(2, ("cwd %s: %s\n" % (req["cwd"], e.strerror)).encode(errors="replace"))
                os._exit(1)
            ptyhelper.exec_program(req["argv"], req["env"])
        finally:
            os._exit(127)
    return pid


def run_pty(req, theirs):
    pid = os.fork()
    if pid == 0:
        try:
            term = theirs["pty"].fileno()
            child_setup([term, term, term, theirs["control"].fileno()])
            name_and_guard("ptyhelper")
            try:
                os.chdir(req["cwd"])
                size = req["pty"]
                status = ptyhelper.relay(int(size.get("cols") or 80), int(size.get("rows") or 24), req["argv"], req["env"])
            except Exception as e:
                why = e.strerror if isinstance(e, OSError) and e.strerror else str(e)
                where = "cwd %s: " % req["cwd"] if isinstance(e, OSError) and e.filename == req["cwd"] else ""
                ptyhelper.write_all(ptyhelper.CONTROL_FD, ("error %s%s\n" % (where, why)).encode(errors="replace"))
                os._exit(1)
            ptyhelper.end_like(status)
        finally:
            os._exit(1)
    return pid, None


class Spawner:
    def __init__(self):
        self.started = {}  # pid -> id, until its end is told
        self.reapable = set()  # pids the agent has found
        self.popens = {}
        self.held = {}  # id -> the child's side of its sockets, until reaped

    def run(self, req):
        rid = req["id"]
        slots = ["pty", "control"] if req.get("pty") else ["stdout", "stderr"] + (["stdin"] if req.get("stdin") else [])
        ours, theirs = {}, {}
        try:
            for slot in slots:
                ours[slot], theirs[slot] = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
            pid, popen = (run_pty if req.get("pty") else run_plain)(req, theirs)
        except OSError as e:
            for s in list(ours.values()) + list(theirs.values()):
                s.close()
            tell({"t": "failed", "id": rid, "message": e.strerror or str(e)})
            return
        self.started[pid] = rid
        self.held[rid] = list(theirs.values())
        if popen:
            # Kept until its end is collected here: a Popen that goes away
            # unfinished is waited for by the next one, stealing its end.
            self.popens[pid] = popen
        for slot, s in ours.items():
            tell({"t": "fd", "id": rid, "slot": slot}, s.fileno())
            s.close()
        tell({"t": "started", "id": rid, "pid": pid})

    def reap_allowed(self, rid):
        for s in self.held.pop(rid, []):
            s.close()
        for pid, known in self.started.items():
            if known == rid:
                self.reapable.add(pid)
        self.collect()

    def collect(self):
        for pid in list(self.reapable):
            try:
                done, status = os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                done, status = pid, None
            if not done:
                continue
            self.reapable.discard(pid)
            rid = self.started.pop(pid)
            popen = self.popens.pop(pid, None)
            if popen:
                popen.returncode = 0 if status is None else os.waitstatus_to_exitcode(status)
            end = {"t": "exit", "id": rid, "code": None, "signal": None}
            if status is not None and os.WIFSIGNALED(status):
                end["signal"] = os.WTERMSIG(status)
            elif status is not None:
                end["code"] = os.WEXITSTATUS(status)
            tell(end)

    def handle(self, msg):
        kind = msg.get("t")
        if kind == "run":
            self.run(msg)
        elif kind == "reap":
            self.reap_allowed(msg.get("id"))


def name_and_guard(comm):
    """Names this process (what ps and pkill see as its name, instead of
    python3) and makes it undumpable: the computer's processes without
    capabilities can then neither trace it nor take its descriptors (its
    channel to the agent among them). Exec makes a program dumpable again."""
    try:
        with open("/proc/self/comm", "w") as f:
            f.write(comm)
    except OSError:
        pass
    try:
        import ctypes
        ctypes.CDLL(None, use_errno=True).prctl(4, 0, 0, 0, 0)  # PR_SET_DUMPABLE
    except (OSError, AttributeError):
        complain("could not make this process undumpable")


def main():
    name_and_guard("spawner")
    # SIGCHLD wakes the loop through a pipe: no polling.
    wake_r, wake_w = os.pipe()
    os.set_blocking(wake_w, False)
    signal.set_wakeup_fd(wake_w)
    signal.signal(signal.SIGCHLD, lambda *_: None)
    # The agent going away (or the channel closing) ends this process; a
    # broken channel must not kill it halfway through a message instead.
    signal.signal(signal.SIGPIPE, signal.SIG_IGN)

    spawner = Spawner()
    tell({"t": "hello", "pid": os.getpid()})
    buf = b""
    while True:
        try:
            ready, _, _ = select.select([CHANNEL, wake_r], [], [])
        except InterruptedError:
            continue
        if wake_r in ready:
            try:
                os.read(wake_r, 4096)
            except BlockingIOError:
                pass
        if CHANNEL in ready:
            data = CHANNEL.recv(65536)
            if not data:
                return
            reqs, buf = channel.requests(buf, data)
            for _, msg in reqs:
                try:
                    spawner.handle(msg)
                except (ValueError, KeyError, TypeError) as e:
                    complain("bad request: %r" % e)
        spawner.collect()


if __name__ == "__main__":
    try:
        main()
    except (BrokenPipeError, ConnectionResetError):
        pass
