// Instant mode: the rates, computers created in mode "instant" and billed by
// CPU time, the switch back to that billing, and commands run one at a time
// in a fresh shell, with promotion to a full VM when a command needs one.
import { statSync } from "node:fs";
import { isAbsolute, join } from "node:path";
import { HTTPError, readJSON, sendJSON } from "../http.js";
import { rand } from "../ids.js";
import { templates } from "../computers/cloud.js";
import { hostPath } from "../computers/sandbox.js";
import { readFile, remove as removeIn } from "../computers/tree.js";
import { startProcess } from "../agent/processes.js";
import { environment } from "../agent/agent.js";

export const BILLING_MODEL = "instant-cpu-v1";
const NAME = /^[a-z0-9]([a-z0-9-]{0,30}[a-z0-9])?$/;
const MAX_TIMEOUT_MS = 120_000;
const MAX_OUTPUT = 16 << 20; // per stream; a runaway command can't take the service down
const RUNTIME_SECONDS = 30 * 24 * 3600;
// The command runs in a fresh bash under a small bash that writes, when it
// ends, the CPU time its children used ("times", second line) to a file.
// The wrapper's own stderr is closed off so that it never adds a line
// ("Terminated") of its own to the command's.
const WRAPPER = 'exec 3>&2 2>/dev/null; /bin/bash -c "$1" 2>&3 3>&-; rc=$?; times > "$2"; exit $rc';

// What every team gets unless a test says otherwise. promoteOn: commands
// that need native Linux, which the lightweight computer can't run.
const DEFAULTS = {
  plan: "pro",
  billingModel: BILLING_MODEL,
  pricePerCPUHourUSD: 0.006,
  vmPricePerHourUSD: { small: 0.01, large: 0.02 },
  includedCpuUs: 10 * 3600e6,
  remainingPaidCpuUs: 0,
  additiveAfterPromotion: true,
  promoteOn: "\\b(apt-get|apt|dpkg|docker|systemctl|modprobe|mount)\\b",
};

function settings(cloud, team) {
  cloud.instant ??= { teams: new Map() };
  let s = cloud.instant.teams.get(team);
  if (!s) cloud.instant.teams.set(team, (s = { ...DEFAULTS, usedCpuUs: 0 }));
  return s;
}

function enabled(s) {
  const vm = s.vmPricePerHourUSD || {};
  return s.billingModel === BILLING_MODEL && s.additiveAfterPromotion === true && s.pricePerCPUHourUSD > 0 && vm.small > 0 && vm.large > 0;
}

function usage(s) {
  const overflow = Math.max(0, s.usedCpuUs - s.includedCpuUs);
  return {
    plan: s.plan,
    billingModel: s.billingModel,
    pricePerCPUHourUSD: s.pricePerCPUHourUSD,
    vmPricePerHourUSD: s.vmPricePerHourUSD,
    includedCpuUs: s.includedCpuUs,
    remainingIncludedCpuUs: Math.max(0, s.includedCpuUs - s.usedCpuUs),
    remainingPaidCpuUs: Math.max(0, s.remainingPaidCpuUs - overflow),
    cpuUs: s.usedCpuUs,
    additiveAfterPromotion: s.additiveAfterPromotion,
  };
}

const policyOff = () => new HTTPError(409, "the additive Instant policy is not enabled for this account");

// The directory a command runs in, as its process is given it: a path
// inside a sandboxed computer; unsandboxed, "/workspace" is the computer's
// own folder and other absolute paths are this machine's.
function workdir(c, cwd) {
  if (typeof cwd !== "string" || !isAbsolute(cwd)) throw new HTTPError(400, "cwd must be an absolute path");
  const own = hostPath(c.root, cwd);
  const dir = c.box ? cwd : own && cwd.startsWith("/workspace") ? own : cwd;
  // Inside a sandbox, folders outside the computer's own are bubblewrap's
  // to refuse.
  const seen = c.box ? own : dir;
  try {
    if (seen === null || statSync(seen).isDirectory()) return dir;
  } catch {}
  throw new HTTPError(400, `cwd ${cwd}: no such directory`);
}

function checkExec(b) {
  if (!/^[0-9a-f]{32}$/.test(b.requestID ?? "")) throw new HTTPError(400, "requestID must be 32 lowercase hex digits");
  if (typeof b.command !== "string" || !b.command.trim()) throw new HTTPError(400, "command is required");
  const env = b.env ?? {};
  if (typeof env !== "object" || Array.isArray(env) || Object.values(env).some((v) => typeof v !== "string")) {
    throw new HTTPError(400, "env must map names to text");
  }
  const timeoutMs = b.timeoutMs ?? 30000;
  if (!Number.isInteger(timeoutMs) || timeoutMs < 1 || timeoutMs > MAX_TIMEOUT_MS) {
    throw new HTTPError(400, `timeoutMs must be a whole number from 1 to ${MAX_TIMEOUT_MS}`);
  }
  return { command: b.command, cwd: b.cwd ?? "/workspace", env, timeoutMs };
}

// Runs the command as a process of the computer, so that stopping the
// computer ends it.
async function run(cloud, c, { command, cwd, env, timeoutMs }) {
  const name = `.localcloud-cpu-${rand(8)}`;
  const cpuFile = join(c.root, "tmp", name);
  try {
    const dir = workdir(c, cwd);
    await c.box?.start();
    const proc = await startProcess({
      cmd: "/bin/bash",
      args: ["-c", WRAPPER, "instant", command, c.box ? `/tmp/${name}` : cpuFile],
      env: environment(c, cloud, "user", env),
      cwd: dir,
      pty: null,
      stdin: false,
      box: c.box,
    });
    c.procs.set(proc.pid, proc);
    const out = { stdout: [], stderr: [] };
    const size = { stdout: 0, stderr: 0 };
    let timedOut = false;
    const ended = new Promise((resolve) => {
      proc.subscribe((ev) => {
        if (ev.type === "data" && size[ev.stream] < MAX_OUTPUT) {
          const part = ev.bytes.subarray(0, MAX_OUTPUT - size[ev.stream]);
          out[ev.stream].push(part);
          size[ev.stream] += part.length;
        }
        if (ev.type === "end" || ev.type === "lost") resolve(ev);
      });
    });
    const timer = setTimeout(() => {
      timedOut = true;
      proc.signal("SIGKILL");
    }, timeoutMs);
    const ev = await ended.finally(() => clearTimeout(timer));
    c.procs.delete(proc.pid);
    if (ev.type === "lost") throw new HTTPError(409, "the computer was stopped while the command ran");
    let cpuUs = 0;
    try {
      // "0m0.004s 0m0.002s": children's user and system time, to the millisecond.
      // The command could have replaced the file: read without following a
      // link, and only a regular file.
      const children = (readFile(c.root, `tmp/${name}`) ?? "").split("\n")[1] || "";
      for (const [, m, s] of children.matchAll(/(\d+)m([\d.]+)s/g)) cpuUs += Math.round((Number(m) * 60 + Number(s)) * 1e6);
    } catch {}
    const stderr = Buffer.concat(out.stderr);
    return {
      exitCode: timedOut ? 124 : ev.exitCode,
      stdout: Buffer.concat(out.stdout),
      stderr: timedOut ? Buffer.concat([stderr, Buffer.from(`command timed out after ${timeoutMs}ms\n`)]) : stderr,
      cpuUs,
    };
  } finally {
    removeIn(c.root, `tmp/${name}`);
  }
}

// JSON with the output's bytes exactly as the command wrote them: a shell
// command may print anything, including bytes that are not UTF-8.
function sendBytesJSON(res, status, reply) {
  // Every other member is ASCII, so the whole text survives the byte mapping.
  const text = JSON.stringify({ ...reply, stdout: reply.stdout.toString("latin1"), stderr: reply.stderr.toString("latin1") });
  const data = Buffer.from(text, "latin1");
  res.writeHead(status, { "content-type": "application/json", "content-length": data.length });
  res.end(data);
}

export function instantRoutes({ cloud, route, user, mine, atCapacity }) {
  const instantOf = async (req, id) => {
    const { w, c } = await mine(req, id);
    if (!c.instant) throw new HTTPError(409, `computer ${id} is not an Instant computer`);
    return { w, c };
  };

  route("GET", /^\/v1\/instant\/usage$/, async (req, res) => {
    const w = await user(req);
    sendJSON(res, 200, usage(settings(cloud, w.team)));
  });

  route("POST", /^\/v1\/computers$/, async (req, res) => {
    const w = await user(req);
    const b = (await readJSON(req)) ?? {};
    if (!NAME.test(b.name ?? "")) throw new HTTPError(400, "name must use a-z, 0-9 and -, up to 32 characters");
    if (b.mode !== "instant") throw new HTTPError(400, 'mode must be "instant"');
    if (b.billingModel !== BILLING_MODEL) throw new HTTPError(400, `billingModel must be ${BILLING_MODEL}`);
    if (!templates[b.templateID]) throw new HTTPError(400, `template ${b.templateID} not found`);
    if (!enabled(settings(cloud, w.team))) throw policyOff();
    if (cloud.ownedBy(w.owner).some((c) => cloud.name(c) === b.name)) throw new HTTPError(409, `a computer named ${b.name} already exists`);
    atCapacity();
    const c = cloud.createComputer({ owner: w.owner, templateID: b.templateID, metadata: { "velmorane.name": b.name }, timeout: RUNTIME_SECONDS });
    Object.assign(c, { managed: true, instant: true, mode: "instant", billingModel: BILLING_MODEL, promotionTemplate: b.templateID, noAgentToken: true });
    c.execs = new Map();
    cloud.log(c, "info", "Instant computer created");
    sendJSON(res, 201, cloud.record(c));
  });

  route("POST", /^\/v1\/computers\/([^/]+)\/billing$/, async (req, res, [id]) => {
    const { w, c } = await instantOf(req, id);
    const b = (await readJSON(req)) ?? {};
    if (b.billingModel !== BILLING_MODEL) throw new HTTPError(400, `billingModel must be ${BILLING_MODEL}`);
    if (!enabled(settings(cloud, w.team))) throw policyOff();
    c.billingModel = BILLING_MODEL;
    cloud.log(c, "info", `Billing switched to ${BILLING_MODEL}`);
    sendJSON(res, 200, cloud.record(c));
  });

  route("POST", /^\/v1\/computers\/([^/]+)\/exec$/, async (req, res, [id]) => {
    const { w, c } = await instantOf(req, id);
    const b = (await readJSON(req)) ?? {};
    if (typeof b !== "object" || Array.isArray(b)) throw new HTTPError(400, "the body must be a JSON object");
    const cmd = checkExec(b);
    if (c.billingModel !== BILLING_MODEL) throw new HTTPError(409, `switch the computer to ${BILLING_MODEL} first`);
    if (c.state !== "running") throw new HTTPError(409, `computer ${id} is stopped`);
    const s = settings(cloud, w.team);
    c.execs ??= new Map();
    // A request sent again (a retry after a lost answer) runs once.
    let reply = c.execs.get(b.requestID);
    if (!reply) {
      reply = (async () => {
        let escalated = false;
        if (c.mode === "instant" && new RegExp(s.promoteOn).test(cmd.command)) {
          const t = templates[c.promotionTemplate] || templates[c.templateID];
          Object.assign(c, { mode: "vm", templateID: c.promotionTemplate || c.templateID, cpuCount: t.cpuCount, memoryMB: t.memoryMB });
          escalated = true;
          cloud.log(c, "info", "Promoted to a full VM");
        }
        const r = await run(cloud, c, cmd);
        s.usedCpuUs += r.cpuUs;
        return { exitCode: r.exitCode, stdout: r.stdout, stderr: r.stderr, mode: c.mode, cpuUs: r.cpuUs, escalated };
      })();
      c.execs.set(b.requestID, reply);
      if (c.execs.size > 100) c.execs.delete(c.execs.keys().next().value);
      reply.catch(() => c.execs.delete(b.requestID));
    }
    sendBytesJSON(res, 200, await reply);
  });
}

// {"team", "plan", "billingModel", "pricePerCPUHourUSD", "vmPricePerHourUSD",
// "includedCpuUs", "remainingPaidCpuUs", "cpuUs", "additiveAfterPromotion",
// "promoteOn"}: Instant's terms for one team, each optional.
export function instantTestRoutes({ cloud }) {
  const routes = [];
  routes.push({
    method: "POST",
    pattern: /^\/__test\/instant$/,
    fn: async (req, res) => {
      const b = (await readJSON(req)) ?? {};
      if (typeof b.team !== "string") throw new HTTPError(400, "team is required");
      const s = settings(cloud, b.team);
      for (const k of Object.keys(DEFAULTS)) if (k in b) s[k] = b[k];
      if ("cpuUs" in b) s.usedCpuUs = b.cpuUs;
      sendJSON(res, 200, { ...usage(s), promoteOn: s.promoteOn });
    },
  });
  // {"name", "billingModel", "promotionTemplate"}: what the service says
  // about an Instant computer's billing.
  routes.push({
    method: "POST",
    pattern: /^\/__test\/instant-computer$/,
    fn: async (req, res) => {
      const b = (await readJSON(req)) ?? {};
      const c = cloud.findByName(String(b.name ?? ""));
      if (!c) throw new HTTPError(404, `no computer named ${JSON.stringify(b.name)}`);
      if (typeof b.billingModel === "string") c.billingModel = b.billingModel;
      if (typeof b.promotionTemplate === "string") c.promotionTemplate = b.promotionTemplate;
      sendJSON(res, 200, cloud.record(c));
    },
  });
  return routes;
}
