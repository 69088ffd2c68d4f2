// The processes of a computer as one memory: a terminal program's jobs run
// in process groups of their own within its session, and pausing a
// computer keeps every one of them, stopped where it is.
import { readdirSync, readFileSync } from "node:fs";

// Every process in the session a process leads: a terminal program's jobs
// run in process groups of their own, within its session.
function sessionMembers(leader) {
  const pids = [];
  let entries = [];
  try {
    entries = readdirSync("/proc");
  } catch {
    return pids;
  }
  for (const e of entries) {
    if (!/^\d+$/.test(e)) continue;
    try {
      const stat = readFileSync(`/proc/${e}/stat`, "latin1");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(fields[3]) === leader) pids.push(Number(e));
    } catch {}
  }
  return pids;
}

export function signalSession(proc, sig) {
  proc.signal(sig);
  for (const pid of sessionMembers(proc.pid)) {
    try {
      process.kill(pid, sig);
    } catch {}
  }
}

// Pausing keeps a computer's processes, stopped where they are; their
// streams break as they do when a machine goes away: no end event.
export function freeze(c) {
  for (const p of c.procs.values()) {
    p.emit({ type: "lost" });
    signalSession(p, "SIGSTOP");
  }
  return c.box?.signalAll("SIGSTOP") ?? Promise.resolve();
}

export function thaw(c) {
  c.box?.signalAll("SIGCONT");
  for (const p of c.procs.values()) signalSession(p, "SIGCONT");
}
