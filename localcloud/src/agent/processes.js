// The processes of one computer: started by the agent, each in its own
// process group so that stopping the computer ends everything it started.
import { spawn } from "node:child_process";
import { once } from "node:events";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { constants as osConstants } from "node:os";
import { hostPid } from "../computers/spawner.js";

const ptyHelper = join(dirname(fileURLToPath(import.meta.url)), "..", "computers", "ptyhelper.py");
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

// Starts /bin/bash (or whatever cmd names) for a computer: inside its
// sandbox `box` as `user`, cwd a path inside, or (box null) on this machine.
// Resolves once the program runs, with its Proc; rejects when it cannot be
// started.
export async function startProcess({ cmd, args, env, cwd, pty, stdin, box = null, user = "user" }) {
  let child;
  if (box) {
    // The computer's spawner forks it, on a terminal of its own with pty.
    child = await box.run({ argv: [cmd, ...args], env, cwd, user, stdin: !!stdin, pty });
  } else {
    const argv = pty ? [python, ptyHelper, String(pty.cols || 80), String(pty.rows || 24), cmd, ...args] : [cmd, ...args];
    child = spawn(argv[0], argv.slice(1), {
      cwd,
      env,
      stdio: [pty || stdin ? "pipe" : "ignore", "pipe", "pipe", pty ? "pipe" : "ignore"],
      detached: true,
    });
    child.stdin?.on("error", () => {});
    // "spawn" or "error" comes first; once() rejects on "error" by itself.
    await once(child, "spawn");
    child.on("error", (e) => console.error("localcloud: process:", e.message));
  }

  const control = pty ? child.stdio[3] : null;
  let pid = child.pid;
  if (pty) {
    const inside = await programPid(child, control);
    // Inside a sandbox that is the pid in the computer's namespace; signals
    // are sent from here, by this machine's pid.
    pid = box ? hostPid(child.pid, inside, 1) ?? child.pid : inside;
    control.on("error", () => {});
  }

  const proc = new Proc({ child, pid, pty: !!pty, control });
  const pump = (stream, kind) => {
    stream?.on("data", (chunk) => proc.emit({ type: "data", stream: kind, bytes: chunk }));
  };
  if (pty) {
    pump(child.stdout, "pty");
    // The helper's own complaints, if any, show on the terminal too.
    pump(child.stderr, "pty");
  } else {
    pump(child.stdout, "stdout");
    pump(child.stderr, "stderr");
  }
  // Output first, then the end: "close" comes after the output is drained.
  child.on("close", (code, signal) => {
    proc.ended = endOf(code, signal);
    control?.destroy();
    proc.emit({ type: "end", ...proc.ended });
  });
  return proc;
}

// The pid a terminal helper tells on its control socket ("pid N") before
// anything else, or why it could not start the program ("error TEXT", or
// its complaints on standard error). Only the control socket's own end
// means the helper gave up: its exit can be seen before the line it wrote
// last.
function programPid(child, control) {
  let said = "";
  const onSaid = (d) => (said = (said + d.toString()).slice(-2000));
  child.stderr?.on("data", onSaid);
  return new Promise((resolve, reject) => {
    let buf = "";
    const finish = (fn) => {
      control.off("data", onData).off("end", onEnd).off("close", onEnd);
      fn();
    };
    const onData = (d) => {
      buf += d.toString("latin1");
      const pid = /^pid (\d+)\n/.exec(buf);
      const error = /^error (.*)\n/.exec(buf);
      if (pid) finish(() => resolve(Number(pid[1])));
      else if (error) finish(() => reject(new Error(Buffer.from(error[1], "latin1").toString())));
    };
    const onEnd = () =>
      finish(async () => {
        // Its complaints, once its standard error is drained too.
        if (child.stderr && !child.stderr.destroyed) await once(child.stderr, "close").catch(() => {});
        child.stderr?.off("data", onSaid);
        reject(new Error("the terminal helper ended before the program started" + (said.trim() ? ": " + said.trim() : "")));
      });
    control.on("data", onData).on("end", onEnd).on("close", onEnd);
  }).finally(() => child.stderr?.off("data", onSaid));
}
