"""Node's IPC channel as the spawner and its relay speak it: one JSON
object a line, and a passed descriptor as a message of its own."""

import array
import json
import socket


def tell(channel, message, fd=None):
    """One message to the agent, with one descriptor passed along."""
    data = (json.dumps(message, separators=(",", ":")) + "\n").encode()
    if fd is None:
        channel.sendall(data)
        return
    # Node takes a passed descriptor as a handle: a message of its own.
    data = (json.dumps({"cmd": "NODE_HANDLE", "type": "net.Socket", "msg": message}, separators=(",", ":")) + "\n").encode()
    sent = channel.sendmsg([data], [(socket.SOL_SOCKET, socket.SCM_RIGHTS, array.array("i", [fd]))])
    channel.sendall(data[sent:])


def requests(buf, data):
    """The agent's requests complete in buf + data, as (line, message)
    pairs, and what is left of a line. Node's own messages (handle
    acknowledgements) and lines that are not JSON are left out."""
    buf += data
    out = []
    while b"\n" in buf:
        line, buf = buf.split(b"\n", 1)
        try:
            msg = json.loads(line)
        except ValueError:
            continue
        if isinstance(msg, dict) and "cmd" not in msg:
            out.append((line, msg))
    return out, buf
