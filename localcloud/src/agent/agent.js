// The agent inside every computer: the process service over Connect.
import { isAbsolute, join } from "node:path";
import { statSync } from "node:fs";
import { Code, ConnectError, createContextKey } from "@connectrpc/connect";
import { connectNodeAdapter } from "@connectrpc/connect-node";
import { createContextValues } from "@connectrpc/connect";
import { startProcess } from "./processes.js";
import { endedProcess, endingOf, loseInputReply, rememberEnd, streamDropped } from "./reattach.js";
import { PATH, USER_HOME, hostPath } from "../computers/sandbox.js";

// The computer and the user a request was admitted for, set by the proxy.
export const kTarget = createContextKey(null, { description: "computer and user" });

// The host-name command the client sends to a new computer, as root. An
// unsandboxed computer shares the machine's kernel and /etc, so there it must
// not touch either: it runs as the computer's own `hostname` stub, which
// records the name. Sandboxed computers run it as it is.
const HOSTNAME_LINE = /^hostname ([a-z0-9-]{1,32}) && echo \1 > \/etc\/hostname && echo '127\.0\.1\.1 \1' >> \/etc\/hosts$/;

// The home directory of `user`, as the computer's processes see it.
export function homeDir(c, user) {
  if (!c.box) return c.home;
  return user === "root" ? "/root" : USER_HOME;
}

export function environment(c, cloud, user, envs) {
  return {
    PATH: c.box ? PATH : `${c.home}/.velmorane/bin:${process.env.PATH || "/usr/local/bin:/usr/bin:/bin"}`,
    HOME: homeDir(c, user),
    USER: user,
    LOGNAME: user,
    SHELL: "/bin/bash",
    LANG: process.env.LANG || "C.UTF-8",
    // Servers inside the computer listen here; the computer proxy forwards
    // the computer's ports to this address.
    VELMORANE_LOCAL_ADDR: c.addr,
    VELMORANE_COMPUTER: cloud.name(c),
    VELMORANE_SANDBOX_ID: c.id,
    ...(c.vaultControlURL ? { VELMORANE_VAULT_CONTROL_URL: c.vaultControlURL } : {}),
    ...envs,
  };
}

async function spawnFor(cloud, c, user, req) {
  const cfg = req.process;
  if (!cfg || !cfg.cmd) throw new ConnectError("process.cmd is required", Code.InvalidArgument);
  let args = [...cfg.args];
  if (!c.box && user === "root" && args.length === 3 && args[0] === "-l" && args[1] === "-c") {
    const m = HOSTNAME_LINE.exec(args[2]);
    if (m) args = ["-c", `'${c.home}/.velmorane/bin/hostname' ${m[1]}`];
  }
  const home = homeDir(c, user);
  let cwd = home;
  if (cfg.cwd) cwd = isAbsolute(cfg.cwd) ? cfg.cwd : join(home, cfg.cwd);
  // Inside a sandbox, only the computer's own folders and /usr are checked
  // here; bubblewrap refuses any other missing one.
  const seen = c.box ? hostPath(c.root, cwd) : cwd;
  try {
    if (seen !== null && !statSync(seen).isDirectory()) throw new Error("not a directory");
  } catch (e) {
    throw new ConnectError(`cwd ${cfg.cwd ?? cwd}: ${e.code || e.message}`, Code.InvalidArgument);
  }
  const pty = req.pty ? { cols: req.pty.size?.cols ?? 80, rows: req.pty.size?.rows ?? 24 } : null;
  let proc;
  try {
    await c.box?.start();
    proc = await startProcess({
      cmd: cfg.cmd,
      args,
      env: environment(c, cloud, user, cfg.envs),
      cwd,
      pty,
      stdin: req.stdin === true,
      box: c.box,
      user,
    });
  } catch (e) {
    throw new ConnectError(`starting ${cfg.cmd}: ${e.message}`, Code.Internal);
  }
  proc.config = { cmd: cfg.cmd, args: [...cfg.args], envs: { ...cfg.envs }, cwd: cfg.cwd };
  proc.tag = req.tag;
  c.procs.set(proc.pid, proc);
  proc.subscribe((ev) => {
    if (ev.type === "end") {
      c.procs.delete(proc.pid);
      if (!proc.forgotten) rememberEnd(c, proc);
    }
  });
  cloud.log(c, "info", `Process ${proc.pid} started: ${cfg.cmd} ${cfg.args.join(" ")}`);
  return proc;
}

function eventMessage(ev) {
  switch (ev.type) {
    case "start":
      return { event: { case: "start", value: { pid: ev.pid } } };
    case "data":
      return { event: { case: "data", value: { output: { case: ev.stream, value: ev.bytes } } } };
    case "end":
      return { event: { case: "end", value: { exitCode: ev.exitCode, exited: ev.exited, status: ev.status } } };
    default:
      return { event: { case: "keepalive", value: {} } };
  }
}

// The events of one process as a stream of responses: start first, then
// data and keepalives, the end last. A caller that goes away leaves the
// process running, to come back to with Connect (unless the computer ends
// processes with their streams).
const MERGED_MAX = 1 << 20;

async function* events(c, proc, ctx) {
  const queue = [];
  let wake = null;
  const push = (ev) => {
    queue.push(ev);
    wake?.();
  };
  const unsubscribe = proc.subscribe(push);
  if (proc.ended) queue.push({ type: "end", ...proc.ended });
  const secs = Number(ctx.requestHeader.get("keepalive-ping-interval"));
  const timer = secs > 0 ? setInterval(() => push({ type: "keepalive" }), secs * 1000) : null;
  const onAbort = () => wake?.();
  ctx.signal.addEventListener("abort", onAbort);
  try {
    yield { event: eventMessage({ type: "start", pid: proc.pid }) };
    for (;;) {
      while (!queue.length && !ctx.signal.aborted) await new Promise((r) => (wake = r));
      wake = null;
      if (ctx.signal.aborted) return;
      let ev = queue.shift();
      // Output that piled up while the reader was slow goes as one message:
      // a program writing small pieces (sshd, one SSH packet at a time)
      // would otherwise cost a message, and its framing, per piece.
      if (ev.type === "data" && queue[0]?.type === "data" && queue[0].stream === ev.stream) {
        const parts = [ev.bytes];
        let size = ev.bytes.length;
        while (queue[0]?.type === "data" && queue[0].stream === ev.stream && size + queue[0].bytes.length <= MERGED_MAX) {
          const next = queue.shift();
          parts.push(next.bytes);
          size += next.bytes.length;
        }
        ev = { ...ev, bytes: Buffer.concat(parts, size) };
      }
      if (ev.type === "lost") throw new ConnectError("the computer was stopped", Code.Unavailable);
      yield { event: eventMessage(ev) };
      if (ev.type === "end") return;
    }
  } finally {
    if (ctx.signal.aborted) streamDropped(c, proc);
    clearInterval(timer);
    ctx.signal.removeEventListener("abort", onAbort);
    unsubscribe();
  }
}

function select(c, selector) {
  let proc;
  if (selector?.selector?.case === "pid") proc = c.procs.get(selector.selector.value);
  else if (selector?.selector?.case === "tag") proc = [...c.procs.values()].find((p) => p.tag === selector.selector.value);
  if (!proc) throw new ConnectError("process not found", Code.NotFound);
  return proc;
}

function write(proc, input) {
  if (!input?.input?.case) return;
  const { case: kind, value } = input.input;
  if (kind === "pty" && !proc.pty) throw new ConnectError("the process has no terminal", Code.FailedPrecondition);
  if (!proc.write(value)) throw new ConnectError("the process takes no input", Code.FailedPrecondition);
}

export function processService(cloud) {
  const target = (ctx) => ctx.values.get(kTarget);
  return {
    async list(_req, ctx) {
      const { c } = target(ctx);
      return {
        processes: [...c.procs.values()].map((p) => ({ pid: p.pid, tag: p.tag, config: p.config })),
      };
    },
    async *start(req, ctx) {
      const { c, user } = target(ctx);
      const proc = await spawnFor(cloud, c, user, req);
      yield* events(c, proc, ctx);
    },
    async *connect(req, ctx) {
      const { c } = target(ctx);
      await endingOf(c, req.process);
      // A process that ended while its client was away still tells how.
      yield* events(c, endedProcess(c, req.process) ?? select(c, req.process), ctx);
    },
    async update(req, ctx) {
      const proc = select(target(ctx).c, req.process);
      if (req.pty?.size) {
        if (!proc.resize(req.pty.size.cols, req.pty.size.rows)) throw new ConnectError("the process has no terminal", Code.FailedPrecondition);
      }
      // A test's hung agent: the resize is done, the answer never comes.
      if (target(ctx).c.holdUpdates) await new Promise((r) => ctx.signal.addEventListener("abort", r, { once: true }));
      return {};
    },
    async sendInput(req, ctx) {
      const { c, socket } = target(ctx);
      write(select(c, req.process), req.input);
      // A test's lost answer: the connection closes, and the answer with it.
      if (loseInputReply(c, socket)) await new Promise((r) => ctx.signal.addEventListener("abort", r, { once: true }));
      return {};
    },
    async streamInput(reqs, ctx) {
      let proc = null;
      for await (const r of reqs) {
        if (r.event.case === "start") proc = select(target(ctx).c, r.event.value.process);
        else if (r.event.case === "data") {
          if (!proc) throw new ConnectError("start the input stream first", Code.FailedPrecondition);
          write(proc, r.event.value.input);
          await proc.drained();
        }
      }
      return {};
    },
    async sendSignal(req, ctx) {
      const proc = select(target(ctx).c, req.process);
      const sig = { 9: "SIGKILL", 15: "SIGTERM" }[req.signal];
      if (!sig) throw new ConnectError("unknown signal", Code.InvalidArgument);
      proc.signal(sig);
      return {};
    },
    async closeStdin(req, ctx) {
      select(target(ctx).c, req.process).closeStdin();
      return {};
    },
  };
}

export function agentHandler(cloud, schema) {
  return connectNodeAdapter({
    routes: (router) => router.service(schema.service, processService(cloud)),
    contextValues: (req) => createContextValues().set(kTarget, req.localcloudTarget),
  });
}
