// Who is at the other end of a loopback connection. Computers share this
// machine's network, so an address says nothing about who connects: any
// program may connect from, and to, any loopback address. What the kernel
// does know is which processes hold the connecting socket, and the PID
// namespace of each, which is the computer it runs in.
import { readFileSync, readdirSync, readlinkSync } from "node:fs";

// A loopback address and port as /proc/net/tcp{,6} spell them.
function hexOf(addr, port) {
  const v4 = addr.replace(/^::ffff:/, "");
  const m = /^(\d+)\.(\d+)\.(\d+)\.(\d+)$/.exec(v4);
  if (!m) return null;
  const word = [m[4], m[3], m[2], m[1]].map((b) => Number(b).toString(16).padStart(2, "0")).join("").toUpperCase();
  const p = port.toString(16).padStart(4, "0").toUpperCase();
  return { tcp: `${word}:${p}`, tcp6: `0000000000000000FFFF0000${word}:${p}` };
}

// The inode of the socket that connected from `from` to `to`.
function connectingSocket(from, to) {
  for (const kind of ["tcp", "tcp6"]) {
    let text;
    try {
      text = readFileSync(`/proc/net/${kind}`, "latin1");
    } catch {
      continue;
    }
    for (const line of text.split("\n").slice(1)) {
      const f = line.trim().split(/\s+/);
      if (f[1] === from[kind] && f[2] === to[kind]) return f[9];
    }
  }
  return null;
}

function holders(inode) {
  const want = `socket:[${inode}]`;
  const pids = [];
  for (const e of readdirSync("/proc")) {
    if (!/^\d+$/.test(e)) continue;
    let fds;
    try {
      fds = readdirSync(`/proc/${e}/fd`);
    } catch {
      continue;
    }
    for (const fd of fds) {
      try {
        if (readlinkSync(`/proc/${e}/fd/${fd}`) === want) {
          pids.push(Number(e));
          break;
        }
      } catch {}
    }
  }
  return pids;
}

function pidNamespace(pid) {
  try {
    return readlinkSync(`/proc/${pid}/ns/pid`);
  } catch {
    return null;
  }
}

// Is pid this service or one of the processes it started (a spawner's
// relay, say)? Those hold what a computer hands them, not their own.
function ours(pid) {
  for (let p = pid, hops = 0; p > 1 && hops < 64; hops++) {
    if (p === process.pid) return true;
    try {
      const stat = readFileSync(`/proc/${p}/stat`, "latin1");
      p = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
    } catch {
      return false;
    }
  }
  return false;
}

// Does the connection on `socket` (accepted by one of our servers) come
// from the computer whose processes live in PID namespace `ns`, or from a
// program of this machine's own that this service did not start? Every
// process that holds the connecting socket must be one of those; a socket
// nobody holds any more is refused.
export function connectedFrom(socket, ns) {
  const from = hexOf(socket.remoteAddress ?? "", socket.remotePort ?? 0);
  const to = hexOf(socket.localAddress ?? "", socket.localPort ?? 0);
  if (!from || !to) return false;
  const inode = connectingSocket(from, to);
  if (!inode || inode === "0") return false;
  const pids = holders(inode);
  const here = pidNamespace(process.pid);
  return (
    pids.length > 0 &&
    pids.every((pid) => {
      const theirs = pidNamespace(pid);
      if (ns && theirs === ns) return true;
      return theirs === here && !ours(pid);
    })
  );
}
