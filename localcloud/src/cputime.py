#!/usr/bin/env python3
"""Runs one program and writes the CPU time it used, for Instant billing.

Usage: cputime.py FILE PROGRAM [ARGS...]

The program inherits the helper's standard streams. When it ends, the user
and system CPU time of the program and of every descendant it waited for is
written to FILE in whole microseconds, and the helper ends the same way the
program did: the same exit status, or killed by the same signal.
"""

import os
import signal
import sys


def main():
    path, argv = sys.argv[1], sys.argv[2:]
    pid = os.fork()
    if pid == 0:
        try:
            os.execvp(argv[0], argv)
        except OSError as e:
            os.write(2, f"{argv[0]}: {e.strerror}\n".encode())
            os._exit(127)
    while True:
        try:
            _, status, usage = os.wait4(pid, 0)
            break
        except InterruptedError:
            continue
    micros = int(round((usage.ru_utime + usage.ru_stime) * 1_000_000))
    with open(path, "w") as f:
        f.write(str(micros))
    if os.WIFSIGNALED(status):
        sig = os.WTERMSIG(status)
        signal.signal(sig, signal.SIG_DFL)
        os.kill(os.getpid(), sig)
    sys.exit(os.waitstatus_to_exitcode(status))


if __name__ == "__main__":
    main()
