// The agent's side of a computer's spawner (spawner.py): one long-lived
// process per computer and user, inside the computer's sandbox, that forks
// every program of that user. What it sends is treated as the computer's
// word, not ours: pids are looked up among its own children only, and
// messages about programs it was not asked for are dropped.
import { spawn } from "node:child_process";
import { EventEmitter } from "node:events";
import { readFileSync, readdirSync } from "node:fs";
import { constants as osConstants } from "node:os";
import { Socket } from "node:net";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const RELAY = join(dirname(fileURLToPath(import.meta.url)), "relay.py");
const PYTHON = process.env.LOCALCLOUD_PYTHON || "python3";

// The process of this machine, below `top`, that is `inside` in its own PID
// namespace (the last number of NSpid); `depth` 1 looks at top's children only.
export function hostPid(top, inside, depth = 64) {
  let level = [top];
  for (let d = 0; level.length && d < depth; d++) {
    const next = [];
    for (const pid of level) {
      for (const kid of childrenOf(pid)) {
        try {
          const status = readFileSync(`/proc/${kid}/status`, "utf8");
          const ns = /^NSpid:\s*(.*)$/m.exec(status)?.[1].trim().split(/\s+/).map(Number) ?? [];
          if (ns.at(-1) === inside) return kid;
        } catch {}
        next.push(kid);
      }
    }
    level = next;
  }
  return null;
}

function childrenOf(pid) {
  const kids = [];
  try {
    for (const t of readdirSync(`/proc/${pid}/task`)) {
      kids.push(...readFileSync(`/proc/${pid}/task/${t}/children`, "utf8").trim().split(/\s+/).filter(Boolean).map(Number));
    }
  } catch {}
  return kids;
}

// A handle nobody asked for (of any kind Node passes: sockets, servers).
function drop(handle) {
  try {
    (handle?.destroy ?? handle?.close)?.call(handle);
  } catch {}
}

function signalName(n) {
  return Object.keys(osConstants.signals).find((k) => osConstants.signals[k] === n) ?? "SIGKILL";
}

// A program the spawner started, shaped like a ChildProcess where the agent
// uses one: pid (this machine's), stdin, stdout, stderr, stdio[3] (a
// terminal's control), kill(), "exit" and "close" (code, signal): "close"
// once it has ended and its output sockets are drained.
class Spawned extends EventEmitter {
  constructor(slots) {
    super();
    this.slots = slots;
    this.sockets = {};
    this.pid = null;
    this.inside = null;
    this.end = null;
    this.open = 0;
  }

  get stdin() {
    return this.sockets.stdin ?? this.sockets.pty ?? null;
  }
  get stdout() {
    return this.sockets.stdout ?? this.sockets.pty ?? null;
  }
  get stderr() {
    return this.sockets.stderr ?? null;
  }
  get stdio() {
    return [this.stdin, this.stdout, this.stderr, this.sockets.control ?? null];
  }

  complete() {
    return this.inside !== null && this.slots.every((s) => this.sockets[s]);
  }

  adopt(slot, socket) {
    this.sockets[slot] = socket;
    socket.on("error", () => {});
    if (slot === "stdin") {
      // Nothing is read from a program's input; what it writes there is dropped.
      socket.resume();
      return;
    }
    this.open++;
    socket.on("close", () => {
      this.open--;
      this.maybeClose();
    });
  }

  ended(code, signal) {
    if (this.end) return;
    this.end = [code, signal];
    this.emit("exit", code, signal);
    this.maybeClose();
  }

  maybeClose() {
    if (this.end && this.open === 0 && this.complete() && !this.closed) {
      this.closed = true;
      this.emit("close", ...this.end);
    }
  }

  kill(sig = "SIGTERM") {
    if (!this.pid || this.end) return false;
    try {
      process.kill(this.pid, sig);
      return true;
    } catch {
      return false;
    }
  }
}

// One spawner process. `launch` is how to start spawner.py inside the
// sandbox: { file, args, fds, done }.
export class Spawner {
  constructor(launch, label) {
    this.label = label;
    this.jobs = new Map(); // id -> { job, resolve, reject }
    this.next = 1;
    this.gone = null;
    // Through the relay: what reaches this process's channel reader has
    // been read as a message of the spawner's, by a process the computer
    // can't reach.
    this.child = spawn(PYTHON, ["-B", "-E", "-S", RELAY, launch.file, ...launch.args], {
      cwd: "/",
      env: { LANG: "C.UTF-8", PATH: "/usr/bin:/bin" },
      stdio: ["ignore", "ignore", "pipe", "ipc", ...launch.fds],
      serialization: "json",
      // Out of this service's session: no terminal of ours, and no signal
      // meant for our process group.
      detached: true,
    });
    let said = "";
    this.child.stderr.on("data", (d) => {
      said = (said + d).slice(-2000);
      for (const line of d.toString().split("\n")) if (line.trim()) console.error(`localcloud: ${label}: ${line}`);
    });
    let exited = "";
    this.ready = new Promise((resolve, reject) => {
      this.hello = resolve;
      this.child.once("error", (e) => {
        launch.done();
        reject(e);
      });
      this.child.once("spawn", () => launch.done());
      this.child.once("exit", (code, signal) => (exited = signal ? signal : "exit status " + code));
      // The channel closes after the last message it carried: every end the
      // spawner told is known by then.
      this.child.once("disconnect", () => {
        this.gone = `the computer's process starter (${label}) ended (${said.trim() || exited || "its channel closed"})`;
        if (!this.stopping) console.error(`localcloud: ${this.gone}`);
        reject(new Error(this.gone));
        this.fail();
      });
    });
    this.ready.catch(() => {});
    // A message sent as the channel closes; the "disconnect" above tells.
    this.child.on("error", () => {});
    this.child.on("message", (msg, handle) => {
      try {
        this.receive(msg, handle);
      } catch (e) {
        console.error(`localcloud: ${label}: ${e.message}`);
      }
    });
  }

  alive() {
    return !this.gone;
  }

  receive(msg, handle) {
    if (msg?.t === "hello") {
      if (this.greeted) return;
      this.greeted = true;
      this.findSelf(Number(msg.pid), 50);
      return;
    }
    const entry = this.jobs.get(msg?.id);
    if (!entry) {
      drop(handle);
      return;
    }
    const { job } = entry;
    switch (msg.t) {
      case "fd":
        if (handle instanceof Socket && job.slots.includes(msg.slot) && !job.sockets[msg.slot]) job.adopt(msg.slot, handle);
        else drop(handle);
        break;
      case "started":
        if (job.inside !== null) break;
        job.inside = Number(msg.pid);
        // Its own child, not yet collected: the pid can't have been reused.
        job.pid = hostPid(this.pid, job.inside, 1);
        break;
      case "failed":
        if (!entry.resolve) break;
        this.jobs.delete(msg.id);
        entry.reject(new Error(String(msg.message)));
        return;
      case "exit":
        job.ended(msg.signal ? null : Number(msg.code), msg.signal ? signalName(Number(msg.signal)) : null);
        break;
    }
    if (job.complete() && entry.resolve) {
      if (job.pid) entry.resolve(job);
      else {
        // Not found among the spawner's children: nothing we may signal.
        for (const s of Object.values(job.sockets)) s.destroy();
        entry.reject(new Error("the started program could not be found"));
      }
      entry.resolve = null;
      // A socket at its end says so as soon as it is read (net.Socket
      // reads from the start), and with nobody listening yet that would be
      // lost: the spawner keeps the program's side open until the caller,
      // resumed before anything else is read, listens.
      this.send({ t: "reap", id: msg.id });
    }
    // Handles can come after the end: the entry stays until both are here.
    if (!entry.resolve && (job.end || !job.pid)) this.jobs.delete(msg.id);
  }

  // The spawner runs below the nsenter-bubblewrap chain this process
  // started. The kernel's lists of children can miss one while that chain
  // is still settling on a busy machine, so a miss is asked again a little
  // later before the spawner counts as lost.
  findSelf(inside, tries) {
    if (this.pid || this.gone) return;
    this.pid = hostPid(this.child.pid, inside);
    if (this.pid) return this.hello();
    if (tries > 0) return void setTimeout(() => this.findSelf(inside, tries - 1), 20);
    console.error(`localcloud: ${this.label}: its process could not be found below the sandbox`);
    this.child.kill("SIGKILL");
  }

  send(msg) {
    if (this.child.connected) this.child.send(msg, () => {});
  }

  // Starts argv; resolves with its Spawned once it runs and its sockets are here.
  async run({ argv, env, cwd, stdin = false, pty = null }) {
    await this.ready;
    if (this.gone || !this.child.connected) throw new Error(this.gone ?? "the computer's process starter is not connected");
    const id = this.next++;
    const slots = pty ? ["pty", "control"] : ["stdout", "stderr", ...(stdin ? ["stdin"] : [])];
    const job = new Spawned(slots);
    const started = new Promise((resolve, reject) => this.jobs.set(id, { job, resolve, reject }));
    this.send({ t: "run", id, argv, env, cwd, stdin, pty });
    return started;
  }

  // Without its spawner a program's end can't be known: the ones still
  // running are ended, and reported killed; the ones starting fail.
  fail() {
    for (const [id, { job, resolve, reject }] of this.jobs) {
      if (resolve) {
        for (const s of Object.values(job.sockets)) s.destroy();
        reject(new Error(this.gone));
        continue;
      }
      if (job.pid) {
        try {
          process.kill(-job.pid, "SIGKILL");
        } catch {}
      }
      job.ended(null, "SIGKILL");
      this.jobs.delete(id);
    }
  }

  // The spawner itself, not the bubblewrap above it: that one collects
  // it. An orphan would wait for this machine's init to collect it, and
  // until then its PID namespace can't end.
  stop() {
    this.stopping = true;
    // Once the bubblewrap above it has ended, the pid may be another's.
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    if (!this.pid) return this.child.kill("SIGKILL");
    try {
      process.kill(this.pid, "SIGKILL");
    } catch {}
  }
}
