// Everything the local cloud knows, kept in memory: computers, their
// processes, the test user and team, free-trial keys, API keys, and the
// knobs and counters that tests use.
import { randomBytes, randomInt } from "node:crypto";
import { rand } from "../ids.js";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { LARGE, installDesktop } from "./desktop.js";
import { freeze, signalSession, thaw } from "./session.js";
import { Sandbox, USER_HOME, homeOf, makeRoot } from "./sandbox.js";
import { copyTree, makeDir, remove as removeIn, removeRoot, writeFile } from "./tree.js";

export const TRIAL_SECONDS = 3600;

export const templates = {
  "velmorane-2c4g": { cpuCount: 2, memoryMB: 4096 },
  "velmorane-4c8g": { cpuCount: 4, memoryMB: 8192 },
};
const SMALL = "velmorane-2c4g";

// The one account. Its password is made at each start and told only to
// whoever started the service (on standard error) and to tests.
export const testUser = {
  accountId: "test-user",
  email: "test@velmorane.test",
  name: "Test User",
  password: randomBytes(12).toString("base64url"),
};

// Unsandboxed computers share the machine's kernel and /etc: the host name
// of the machine itself must never change. This records the computer's own
// name instead.
const HOSTNAME_STUB = `#!/bin/sh
f="$(dirname "$0")/../hostname"
if [ $# -eq 0 ]; then
  if [ -s "$f" ]; then cat "$f"; else echo "$VELMORANE_COMPUTER"; fi
  exit 0
fi
case "$1" in -*) echo "$VELMORANE_COMPUTER"; exit 0;; esac
printf '%s\\n' "$1" > "$f"
`;

const bashProfile = (bin) => `# Written by localcloud: login shells read /etc/profile, which resets PATH.
PATH="${bin}:$PATH"
[ -f "$HOME/.bashrc" ] && . "$HOME/.bashrc"
`;

export class Cloud {
  constructor({ dir, test, tokenTTL, firstAddr, sandboxed = true, share = [] }) {
    this.dir = dir;
    // Computers run in sandboxes unless the machine can't make them
    // (--unsandboxed); share: paths of this machine every computer sees,
    // read-only, at the same place.
    this.sandboxed = sandboxed;
    this.share = share;
    this.test = test;
    this.computers = new Map(); // id -> computer
    this.snapshots = new Map(); // snapshotID -> {dir, cpuCount, memoryMB, source}
    this.anon = new Map(); // anon key -> {device, claimed}
    this.devices = new Map(); // device id -> anon key
    this.apiKeys = new Map(); // id -> {id, name, team, digest, hint, createdAt, lastUsed}
    this.teams = [{ teamID: "team-test", name: "Test team", isDefault: true }];
    this.me = {
      email: testUser.email,
      name: testUser.name,
      provider: "credential",
      since: new Date().toISOString(),
      plan: "free",
      status: "active",
      renews: null,
      cancelAtPeriodEnd: false,
      credit: { month: { remaining: 36000, granted: 36000 } },
    };
    this.capacityQueue = [];
    this.requests = { api: {}, sandbox: {}, auth: {}, dl: {} };
    this.tokenTTL = tokenTTL;
    this.refreshGrants = 0;
    this.browserMode = "approve";
    this.deviceInterval = 0;
    // Two instances on one machine (tests in parallel) must not hand out the
    // same addresses, so each starts in a /24 of its own unless told where.
    this.nextAddr = firstAddr ? addrNumber(firstAddr) : (((1 + randomInt(254)) << 16) | (randomInt(256) << 8) | 2);
    this.timer = setInterval(() => this.tick(), 1000);
    this.timer.unref();
  }

  count(kind, method, path) {
    const key = method + " " + path;
    const t = this.requests[kind];
    t[key] = (t[key] || 0) + 1;
  }

  // Each computer gets its own loopback address for servers inside it, so
  // that a port forwarded by the client to 127.0.0.1 never collides with a
  // server inside a computer on the same port.
  allocAddr() {
    let n = this.nextAddr++;
    while ((n & 255) === 0 || (n & 255) === 255) n = this.nextAddr++;
    return `127.${(n >> 16) & 255}.${(n >> 8) & 255}.${n & 255}`;
  }

  createComputer({ owner, templateID, metadata, timeout, allowPublicTraffic, autoPause, trial }) {
    let spec = templates[templateID];
    let snapshot = null;
    if (!spec) {
      snapshot = this.snapshots.get(templateID);
      if (!snapshot) return null;
      spec = { cpuCount: snapshot.cpuCount, memoryMB: snapshot.memoryMB };
    }
    const id = "i" + rand(10);
    const root = join(this.dir, "computers", id);
    if (snapshot) copyTree(snapshot.dir, root);
    makeRoot(root, id);
    const home = homeOf(root);
    // The copy is the old computer's: whatever it made of these paths
    // (links to this machine's files, say) is replaced, never followed.
    makeDir(root, "home/user/.velmorane/bin");
    if (this.sandboxed) {
      const bin = `${USER_HOME}/.velmorane/bin`;
      writeFile(root, "home/user/.bash_profile", bashProfile(bin));
      writeFile(root, "root/.bash_profile", bashProfile(bin));
    } else {
      writeFile(root, "home/user/.velmorane/bin/hostname", HOSTNAME_STUB, 0o755);
      writeFile(root, "home/user/.bash_profile", bashProfile("$HOME/.velmorane/bin"));
    }
    if (templateID === LARGE) installDesktop(root);
    const now = Date.now();
    const c = {
      id,
      templateID,
      owner,
      trial: !!trial,
      managed: false,
      instant: false,
      mode: "",
      metadata: { ...(metadata || {}) },
      envdAccessToken: "ea_" + rand(16),
      trafficAccessToken: allowPublicTraffic === false ? "ta_" + rand(16) : "",
      state: "running",
      cpuCount: spec.cpuCount,
      memoryMB: spec.memoryMB,
      startedAt: now,
      endAt: now + timeout * 1000,
      autoPause: autoPause !== false,
      usedMs: 0, // running time before startedAt (trial accounting)
      runs: [], // finished run intervals [start, end] for usage
      root,
      home,
      box: this.sandboxed ? new Sandbox({ root, dir: this.dir, share: this.share }) : null,
      addr: this.allocAddr(),
      procs: new Map(), // pid -> Proc
      logs: [],
    };
    this.computers.set(id, c);
    // It boots now, as a computer does, not on its first process; a failure
    // shows there.
    c.box?.start().catch(() => {});
    this.log(c, "info", snapshot ? `Computer created from snapshot ${templateID}` : `Computer created from template ${templateID}`);
    return c;
  }

  log(c, level, message) {
    c.logs.push({ timestamp: new Date().toISOString(), level, message });
  }

  name(c) {
    return c.metadata["velmorane.name"] || c.id;
  }

  findByName(name) {
    let found = null;
    for (const c of this.computers.values()) {
      if (this.name(c) === name && (!found || c.startedAt > found.startedAt)) found = c;
    }
    return found;
  }

  trialLeftMs(c, now = Date.now()) {
    const used = c.usedMs + (c.state === "running" ? now - c.startedAt : 0);
    return Math.max(0, TRIAL_SECONDS * 1000 - used);
  }

  // Stops a computer as the service does when it pauses: its files and its
  // processes stay, the processes stopped until it is woken. Resolves once
  // they have all stopped.
  pause(c, why = "Computer paused") {
    if (c.state !== "running") return Promise.resolve();
    const now = Date.now();
    c.usedMs += now - c.startedAt;
    c.runs.push([c.startedAt, now]);
    c.state = "paused";
    const stopped = freeze(c);
    this.log(c, "info", why);
    return stopped;
  }

  resume(c, timeout) {
    const now = Date.now();
    if (c.state !== "running") {
      c.state = "running";
      c.startedAt = now;
      thaw(c);
      this.log(c, "info", "Computer resumed");
    }
    c.endAt = now + timeout * 1000;
  }

  // Resolves once every process of the computer is gone and its files too.
  async remove(c) {
    this.computers.delete(c.id);
    await this.killAll(c);
    removeRoot(c.root);
  }

  async killAll(c) {
    for (const p of c.procs.values()) {
      // Streams break as they do when a machine goes away: no end event.
      p.emit({ type: "lost" });
      signalSession(p, "SIGKILL");
    }
    c.procs.clear();
    // What the computer started in the background goes with its sandbox.
    await c.box?.stop();
  }

  snapshot(c) {
    const snapshotID = "snap-" + rand(8);
    const dir = join(this.dir, "snapshots", snapshotID);
    mkdirSync(join(this.dir, "snapshots"), { recursive: true });
    copyTree(c.root, dir);
    // A computer made from it names itself.
    removeIn(dir, "etc/hostname");
    removeIn(dir, "home/user/.velmorane/hostname");
    this.snapshots.set(snapshotID, { dir, cpuCount: c.cpuCount, memoryMB: c.memoryMB, source: c.id });
    this.log(c, "info", `Snapshot ${snapshotID} taken`);
    return snapshotID;
  }

  deleteSnapshot(id) {
    const s = this.snapshots.get(id);
    if (!s) return false;
    this.snapshots.delete(id);
    removeRoot(s.dir);
    return true;
  }

  tick(now = Date.now()) {
    for (const c of this.computers.values()) {
      if (c.state !== "running") continue;
      if (c.trial && this.trialLeftMs(c, now) <= 0) this.pause(c, "Free trial hour used up; computer paused");
      else if (now >= c.endAt) {
        if (c.autoPause) this.pause(c, "Runtime ended; computer paused");
        else {
          this.log(c, "info", "Runtime ended; computer deleted");
          this.remove(c).catch((e) => console.error("localcloud: removing a computer:", e.message));
        }
      }
    }
  }

  // The record as the control API shows it. Agent tokens only appear where
  // a client asks for a connection, never in listings.
  record(c, { withToken = false } = {}) {
    const r = {
      sandboxID: c.id,
      templateID: c.templateID,
      clientID: "local",
      state: c.state,
      cpuCount: c.cpuCount,
      memoryMB: c.memoryMB,
      startedAt: new Date(c.startedAt).toISOString(),
      endAt: new Date(c.endAt).toISOString(),
      metadata: c.metadata,
    };
    // Instant computers are reached through the control API only.
    if (withToken && !c.noAgentToken) r.envdAccessToken = c.envdAccessToken;
    if (c.trafficAccessToken) r.trafficAccessToken = c.trafficAccessToken;
    if (c.managed) r.velmoraneManaged = true;
    if (c.instant) r.instant = true;
    if (c.mode) r.mode = c.mode;
    if (c.billingModel) r.billingModel = c.billingModel;
    if (c.promotionTemplate) r.promotionTemplate = c.promotionTemplate;
    if (c.trial) r.velmoraneRemainingSeconds = Math.floor(this.trialLeftMs(c) / 1000);
    return r;
  }

  ownedBy(owner) {
    return [...this.computers.values()]
      .filter((c) => c.owner.kind === owner.kind && c.owner.id === owner.id)
      .sort((a, b) => b.startedAt - a.startedAt);
  }

  usage() {
    const per = new Map();
    const now = Date.now();
    for (const c of this.computers.values()) {
      if (c.owner.kind !== "team") continue;
      const runs = [...c.runs];
      if (c.state === "running") runs.push([c.startedAt, now]);
      for (const [a, b] of runs) {
        const day = localDay(new Date(a));
        const key = day + "\0" + this.name(c);
        per.set(key, (per.get(key) || 0) + Math.floor((b - a) / 1000));
      }
    }
    return [...per].map(([k, seconds]) => {
      const [day, computer] = k.split("\0");
      return { day, computer, seconds };
    });
  }

  isSmall(templateID) {
    return templateID === SMALL;
  }

  shutdown() {
    clearInterval(this.timer);
    return Promise.all([...this.computers.values()].map((c) => this.killAll(c)));
  }
}

export function addrNumber(addr) {
  const m = /^127\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(addr);
  if (!m || m.slice(1).some((x) => Number(x) > 255)) throw new Error(`${addr} is not a loopback address`);
  return (Number(m[1]) << 16) | (Number(m[2]) << 8) | Number(m[3]);
}

function localDay(d) {
  const p = (n) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}
