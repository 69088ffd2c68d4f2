// The processes of one computer: started by the agent, each in its own
// process group so that stopping the computer ends everything it started.
import { spawn } from "node:child_process";
import { once } from "node:events";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { constants as osConstants } from "node:os";
import { readFileSync, readdirSync } from "node:fs";
import { INSIDE_PTY_HELPER, INSIDE_PYTHON } from "./sandbox.js";

const ptyHelper = join(dirname(fileURLToPath(import.meta.url)), "ptyhelper.py");
const python = process.env.LOCALCLOUD_PYTHON || "python3";

// A process killed by signal N ends with exit code 128+N (what a shell
// reports for it), exited false and status "signal: NAME".
export function endOf(code, signal) {
  if (signal) {
    const n = osConstants.signals[signal] ?? 0;
    return { exitCode: 128 + n, exited: false, status: "signal: " + signalText(signal) };
  }
  return { exitCode: code ?? 0, exited: true, status: "exit status " + (code ?? 0) };
}

function signalText(name) {
  return (
    { SIGKILL: "killed", SIGTERM: "terminated", SIGINT: "interrupt", SIGHUP: "hangup", SIGSEGV: "segmentation fault", SIGPIPE: "broken pipe", SIGABRT: "aborted" }[name] ||
    name.toLowerCase()
  );
}

// One running process. Events go to every subscriber in order: "start",
// "data" (stream: stdout | stderr | pty), "end". Late subscribers (Connect)
// get the start event and what follows.
export class Proc {
  constructor({ child, pid, pty, control, config, tag }) {
    this.child = child;
    this.pid = pid;
    this.pty = pty;
    this.control = control;
    this.config = config;
    this.tag = tag;
    this.subscribers = new Set();
    this.ended = null;
  }

  subscribe(fn) {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  }

  emit(ev) {
    for (const fn of [...this.subscribers]) fn(ev);
  }

  write(bytes) {
    const w = this.child.stdin;
    if (!w || w.destroyed || w.writableEnded) return false;
    w.write(Buffer.from(bytes));
    return true;
  }

  // Resolves once the process's input can take more (or is gone): callers
  // that wait here pass the back-pressure of a slow reader on to the sender.
  drained() {
    const w = this.child.stdin;
    if (!w || w.destroyed || !w.writableNeedDrain) return Promise.resolve();
    return new Promise((resolve) => {
      const done = () => {
        for (const ev of ["drain", "close", "error"]) w.off(ev, done);
        resolve();
      };
      for (const ev of ["drain", "close", "error"]) w.on(ev, done);
    });
  }

  resize(cols, rows) {
    if (!this.control) return false;
    this.control.write(`size ${cols} ${rows}\n`);
    return true;
  }

  closeStdin() {
    this.child.stdin?.end();
  }

  signal(sig) {
    killGroup(this.pid, sig);
    if (this.child.pid !== this.pid) killGroup(this.child.pid, sig);
  }
}

function signalName(n) {
  return Object.keys(osConstants.signals).find((k) => osConstants.signals[k] === n) ?? null;
}

// The process of this machine, below `top`, that is `inside` in its own PID
// namespace (the last number of NSpid).
function hostPid(top, inside) {
  const queue = [top];
  for (let depth = 0; queue.length && depth < 64; depth++) {
    const pid = queue.shift();
    try {
      const status = readFileSync(`/proc/${pid}/status`, "utf8");
      const ns = /^NSpid:\s*(.*)$/m.exec(status)?.[1].trim().split(/\s+/).map(Number) ?? [];
      if (pid !== top && ns.at(-1) === inside) return pid;
      for (const t of readdirSync(`/proc/${pid}/task`)) {
        queue.push(...readFileSync(`/proc/${pid}/task/${t}/children`, "utf8").trim().split(/\s+/).filter(Boolean).map(Number));
      }
    } catch {}
  }
  return null;
}

function killGroup(pid, sig) {
  try {
    process.kill(-pid, sig);
  } catch {
    try {
      process.kill(pid, sig);
    } catch {}
  }
}

// Starts /bin/bash (or whatever cmd names) for a computer: inside its
// sandbox `box` as `user`, cwd a path inside, or (box null) on this machine.
// Resolves once the program runs, with its Proc; rejects when it cannot be
// started.
export async function startProcess({ cmd, args, env, cwd, pty, stdin, box = null, user = "user" }) {
  let argv = [cmd, ...args];
  if (pty) {
    const helper = box ? [INSIDE_PYTHON, INSIDE_PTY_HELPER] : [python, ptyHelper];
    argv = [...helper, String(pty.cols || 80), String(pty.rows || 24), ...argv];
  }
  const launch = box ? box.command(argv, { user, cwd }) : { file: argv[0], args: argv.slice(1), fds: [], done() {} };
  const child = spawn(launch.file, launch.args, {
    cwd: box ? "/" : cwd,
    env,
    stdio: [pty || stdin ? "pipe" : "ignore", "pipe", "pipe", pty ? "pipe" : "ignore", ...launch.fds],
    detached: true,
  });
  const control = pty ? child.stdio[3] : null;
  child.stdin?.on("error", () => {});
  // "spawn" or "error" comes first; once() rejects on "error" by itself.
  try {
    await once(child, "spawn");
  } finally {
    launch.done();
  }
  child.on("error", (e) => console.error("localcloud: process:", e.message));

  let pid = child.pid;
  if (pty) {
    // The helper tells the program's own pid before anything else.
    // What the helper says if it ends first tells why it did.
    let said = "";
    const onSaid = (d) => (said = (said + d.toString()).slice(-2000));
    child.stderr.on("data", onSaid);
    pid = await new Promise((resolve, reject) => {
      let buf = "";
      const onData = (d) => {
        buf += d.toString("latin1");
        const m = /^pid (\d+)\n/.exec(buf);
        if (m) {
          control.off("data", onData);
          child.off("exit", onExit);
          // Inside a sandbox that is the pid in the computer's namespace;
          // signals are sent from here, by this machine's pid.
          resolve(box ? hostPid(child.pid, Number(m[1])) ?? child.pid : Number(m[1]));
        }
      };
      const onExit = () =>
        reject(new Error("the terminal helper ended before the program started" + (said.trim() ? ": " + said.trim() : "")));
      control.on("data", onData);
      child.on("exit", onExit);
    });
    control.on("error", () => {});
    child.stderr.off("data", onSaid);
  }

  const proc = new Proc({ child, pid, pty: !!pty, control });
  const pump = (stream, kind) => {
    stream.on("data", (chunk) => proc.emit({ type: "data", stream: kind, bytes: chunk }));
  };
  if (pty) {
    pump(child.stdout, "pty");
    // The helper's own complaints, if any, show on the terminal too.
    pump(child.stderr, "pty");
  } else {
    pump(child.stdout, "stdout");
    pump(child.stderr, "stderr");
  }
  // Output first, then the end: "close" fires after both pipes are drained.
  child.on("close", (code, signal) => {
    // bubblewrap passes on a program killed by signal N as exit status
    // 128+N; read it back as the signal (a program that itself exits with
    // such a code is reported as killed: the code is the same either way).
    if (box && code > 128 && code <= 128 + 31 && !signal) [code, signal] = [null, signalName(code - 128)];
    proc.ended = endOf(code, signal);
    control?.destroy();
    proc.emit({ type: "end", ...proc.ended });
  });
  return proc;
}
