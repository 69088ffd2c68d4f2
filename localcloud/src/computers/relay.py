#!/usr/bin/env python3
"""Stands between the localcloud agent and one spawner (spawner.py), on
this machine, outside the computer.

Usage: relay.py PROGRAM ARGS..., with the agent's Node IPC channel on the
descriptor NODE_CHANNEL_FD names and the sandbox's descriptors from 4 on.
It starts PROGRAM ARGS (the nsenter and bubblewrap chain that runs the
spawner inside the computer) with a socket of its own as descriptor 3,
passes the agent's requests on as they are, and passes on what the spawner
tells only once it has read it as one of the spawner's messages (see
spawner.py): a JSON object of a known kind, with fields of the right types,
on a line of at most 64 KiB, with exactly one descriptor, a Unix stream
socket, for each "fd". It writes every message to the agent itself.

The spawner runs inside the computer, where root can take its descriptors
(pidfd_getfd) and write anything to this socket. Node's channel reader
ends the whole service on a line it cannot parse; here a bad line ends
this spawner and this relay instead, with the reason on standard error,
and the agent starts a new spawner for the next program.
"""

import array
import ctypes
import json
import os
import select
import signal
import socket
import stat
import sys

import channel

LINE_MAX = 64 * 1024
FDS_MAX = 8
SLOTS = {"stdout", "stderr", "stdin", "pty", "control"}

AGENT = socket.socket(fileno=int(os.environ.get("NODE_CHANNEL_FD", "3")))
AGENT.setblocking(True)


class Bad(Exception):
    pass


def tell(message, fd=None):
    channel.tell(AGENT, message, fd)


def number(v, what, nullable=False):
    if v is None and nullable:
        return None
    if type(v) is not int or not -(2**31) <= v < 2**31:
        raise Bad("%s is not a number" % what)
    return v


def clean(msg):
    """The message as the spawner would have written it, or Bad."""
    if not isinstance(msg, dict):
        raise Bad("not an object")
    kind = msg.get("t")
    if kind == "hello":
        return {"t": kind, "pid": number(msg.get("pid"), "pid")}
    rid = number(msg.get("id"), "id")
    if kind == "started":
        return {"t": kind, "id": rid, "pid": number(msg.get("pid"), "pid")}
    if kind == "failed":
        text = msg.get("message")
        if not isinstance(text, str):
            raise Bad("message is not text")
        return {"t": kind, "id": rid, "message": text[:1000]}
    if kind == "exit":
        return {"t": kind, "id": rid, "code": number(msg.get("code"), "code", True),
                "signal": number(msg.get("signal"), "signal", True)}
    raise Bad("unknown kind %r" % (kind,)[:80])


def unix_stream_socket(fd):
    if not stat.S_ISSOCK(os.fstat(fd).st_mode):
        return False
    s = socket.socket(fileno=os.dup(fd))
    try:
        return s.family == socket.AF_UNIX and s.type == socket.SOCK_STREAM
    finally:
        s.close()


def start(argv, theirs):
    pid = os.fork()
    if pid:
        return pid
    try:
        # This relay gone, the chain goes too (bubblewrap then takes the
        # spawner with it).
        ctypes.CDLL(None).prctl(1, signal.SIGKILL, 0, 0, 0)  # PR_SET_PDEATHSIG
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        os.dup2(theirs, 3)
        os.closerange(8, os.sysconf("SC_OPEN_MAX"))
        os.execvp(argv[0], argv)
    finally:
        os._exit(127)


def main():
    signal.signal(signal.SIGPIPE, signal.SIG_IGN)
    ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
    os.set_inheritable(theirs.fileno(), True)
    for fd in (4, 5, 6, 7):
        try:
            os.set_inheritable(fd, True)
        except OSError:
            pass
    child = start(sys.argv[1:], theirs.fileno())
    theirs.close()
    for fd in (4, 5, 6, 7):
        try:
            os.close(fd)
        except OSError:
            pass

    from_agent = b""
    from_spawner = b""
    fds = []  # received with the spawner's bytes, in order, until an "fd" message takes one
    try:
        while True:
            ready, _, _ = select.select([AGENT, ours], [], [])
            if AGENT in ready:
                data = AGENT.recv(65536)
                if not data:
                    return
                reqs, from_agent = channel.requests(from_agent, data)
                for line, _ in reqs:
                    ours.sendall(line + b"\n")
            if ours in ready:
                data, anc, flags, _ = ours.recvmsg(65536, socket.CMSG_SPACE(FDS_MAX * 4))
                for level, kind, payload in anc:
                    if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
                        got = array.array("i")
                        got.frombytes(payload[: len(payload) - len(payload) % 4])
                        fds.extend(got)
                if flags & socket.MSG_CTRUNC or len(fds) > FDS_MAX:
                    raise Bad("too many descriptors")
                if not data:
                    return
                from_spawner += data
                while b"\n" in from_spawner:
                    line, from_spawner = from_spawner.split(b"\n", 1)
                    if len(line) > LINE_MAX:
                        raise Bad("a line of %d bytes" % len(line))
                    try:
                        msg = json.loads(line)
                    except ValueError:
                        raise Bad("a line that is not JSON")
                    if isinstance(msg, dict) and msg.get("cmd") == "NODE_HANDLE":
                        inner = msg.get("msg")
                        if msg.get("type") != "net.Socket" or not isinstance(inner, dict) or inner.get("t") != "fd":
                            raise Bad("a descriptor of an unknown kind")
                        slot = inner.get("slot")
                        if slot not in SLOTS:
                            raise Bad("a descriptor for an unknown slot")
                        if not fds:
                            raise Bad("a descriptor message without a descriptor")
                        fd = fds.pop(0)
                        try:
                            if not unix_stream_socket(fd):
                                raise Bad("a descriptor that is not a socket")
                            tell({"t": "fd", "id": number(inner.get("id"), "id"), "slot": slot}, fd)
                        finally:
                            os.close(fd)
                    else:
                        tell(clean(msg))
                if len(from_spawner) > LINE_MAX:
                    raise Bad("a line of more than %d bytes" % LINE_MAX)
    except Bad as e:
        os.write(2, ("relay: the spawner sent %s; it is ended\n" % e).encode(errors="replace"))
        os.kill(child, signal.SIGKILL)
    except (BrokenPipeError, ConnectionResetError):
        os.kill(child, signal.SIGKILL)
    finally:
        for fd in fds:
            os.close(fd)


if __name__ == "__main__":
    main()
