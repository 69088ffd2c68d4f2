// The processes of one computer: started by the agent, each in its own
// process group so that stopping the computer ends everything it started.
import { spawn } from "node:child_process";
import { once } from "node:events";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { constants as osConstants } from "node:os";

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

function killGroup(pid, sig) {
  try {
    process.kill(-pid, sig);
  } catch {
    try {
      process.kill(pid, sig);
    } catch {}
  }
}

// Starts /bin/bash (or whatever cmd names) for a computer. Resolves once the
// program runs, with its Proc; rejects when it cannot be started.
export async function startProcess({ cmd, args, env, cwd, pty, stdin }) {
  let child;
  let control = null;
  if (pty) {
    const cols = pty.cols || 80;
    const rows = pty.rows || 24;
    child = spawn(python, [ptyHelper, String(cols), String(rows), cmd, ...args], {
      cwd,
      env,
      stdio: ["pipe", "pipe", "pipe", "pipe"],
      detached: true,
    });
    control = child.stdio[3];
  } else {
    child = spawn(cmd, args, {
      cwd,
      env,
      stdio: [stdin ? "pipe" : "ignore", "pipe", "pipe"],
      detached: true,
    });
  }
  child.stdin?.on("error", () => {});
  // "spawn" or "error" comes first; once() rejects on "error" by itself.
  await once(child, "spawn");
  child.on("error", (e) => console.error("localcloud: process:", e.message));

  let pid = child.pid;
  if (pty) {
    // The helper tells the program's own pid before anything else.
    pid = await new Promise((resolve, reject) => {
      let buf = "";
      const onData = (d) => {
        buf += d.toString("latin1");
        const m = /^pid (\d+)\n/.exec(buf);
        if (m) {
          control.off("data", onData);
          child.off("exit", onExit);
          resolve(Number(m[1]));
        }
      };
      const onExit = () => reject(new Error("the terminal helper ended before the program started"));
      control.on("data", onData);
      child.on("exit", onExit);
    });
    control.on("error", () => {});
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
    proc.ended = endOf(code, signal);
    control?.destroy();
    proc.emit({ type: "end", ...proc.ended });
  });
  return proc;
}
