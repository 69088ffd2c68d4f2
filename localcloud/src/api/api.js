// The control API: computers, the free trial, the account, API keys.
import { HTTPError, readJSON, sendError, sendJSON } from "../http.js";
import { TRIAL_SECONDS, templates, testUser } from "../computers/cloud.js";
import { rand } from "../ids.js";
import { instantRoutes } from "./instant.js";
import { accountRoutes, apiKeyTeam } from "./account.js";

const SIGN_IN = "velmorane auth login";

export function apiHandler(ctx) {
  const { cloud, auth } = ctx;
  const routes = [];
  const route = (method, pattern, fn) => routes.push({ method, pattern, fn });

  // Who is calling: a signed-in user with a team, or a free-trial device.
  async function who(req, { needTeam = true } = {}) {
    const authz = req.headers.authorization || "";
    if (/^Bearer\s/i.test(authz)) {
      const account = await auth.accountFor(authz.replace(/^Bearer\s+/i, "").trim());
      if (!account) throw new HTTPError(401, "your access token is invalid or expired");
      return withTeam({ kind: "user", account }, req, needTeam);
    }
    const key = req.headers["x-api-key"];
    if (key) {
      const trial = cloud.anon.get(key);
      if (trial && !trial.claimed) return { kind: "anon", key, owner: { kind: "anon", id: key } };
      const team = apiKeyTeam(cloud, key);
      if (team) return { kind: "user", account: testUser.accountId, team, owner: { kind: "team", id: team } };
      throw new HTTPError(401, "invalid API key");
    }
    throw new HTTPError(401, "missing credentials: send Authorization: Bearer or X-API-Key");
  }

  function withTeam(w, req, needTeam) {
    const team = req.headers["x-team-id"];
    if (!needTeam) return w;
    if (!team) throw new HTTPError(403, "missing X-Team-ID");
    if (!cloud.teams.some((t) => t.teamID === team)) throw new HTTPError(403, `you are not a member of team ${team}`);
    return { ...w, team, owner: { kind: "team", id: team } };
  }

  async function user(req, opts) {
    const w = await who(req, opts);
    if (w.kind !== "user") throw new HTTPError(403, `this needs an account; sign in first: ${SIGN_IN}`);
    return w;
  }

  // A computer of the caller's, or 404 (also for other people's computers).
  async function mine(req, id) {
    const w = await who(req);
    cloud.tick();
    const c = cloud.computers.get(id);
    if (!c || c.owner.kind !== w.owner.kind || c.owner.id !== w.owner.id) throw new HTTPError(404, `computer ${id} not found`);
    return { w, c };
  }

  function atCapacity() {
    if (!cloud.capacityQueue.length) return;
    const position = cloud.capacityQueue.shift();
    throw new HTTPError(503, "all computers are busy right now", { reason: "at_capacity", position });
  }

  route("GET", /^\/health$/, (req, res) => sendJSON(res, 200, { status: "ok" }));

  route("POST", /^\/v1\/anon$/, (req, res) => {
    const device = String(req.headers["x-velmorane-device"] || "");
    if (!/^[0-9a-f]{64}$/.test(device)) throw new HTTPError(400, "X-Velmorane-Device must be the device identifier");
    const known = cloud.devices.get(device);
    if (known) {
      if (cloud.anon.get(known).claimed) {
        throw new HTTPError(403, `the free trial on this device was already used; sign in: ${SIGN_IN}`);
      }
      // The same device gets its trial back (after a sign-out, say).
      return sendJSON(res, 200, { anonKey: known, expiresInSeconds: TRIAL_SECONDS });
    }
    const anonKey = "anon_" + rand(16);
    cloud.anon.set(anonKey, { device, claimed: false });
    cloud.devices.set(device, anonKey);
    sendJSON(res, 201, { anonKey, expiresInSeconds: TRIAL_SECONDS });
  });

  route("POST", /^\/v1\/anon\/claim$/, async (req, res) => {
    const w = await user(req);
    const key = req.headers["x-velmorane-anon-key"];
    const trial = key && cloud.anon.get(key);
    if (!trial) throw new HTTPError(404, "no free trial with this key");
    if (trial.claimed) throw new HTTPError(409, "this free trial was already claimed");
    trial.claimed = true;
    const moved = [];
    for (const c of cloud.ownedBy({ kind: "anon", id: key })) {
      c.owner = w.owner;
      c.trial = false;
      cloud.log(c, "info", "Moved into the account");
      moved.push(c.id);
    }
    sendJSON(res, 200, { claimed: moved });
  });

  route("GET", /^\/teams$/, async (req, res) => {
    await user(req, { needTeam: false });
    sendJSON(res, 200, cloud.teams);
  });

  accountRoutes(route, { cloud, user });

  const list = async (req, res) => {
    const w = await who(req);
    cloud.tick();
    sendJSON(res, 200, cloud.ownedBy(w.owner).map((c) => cloud.record(c)));
  };
  route("GET", /^\/v1\/computers$/, list);
  route("GET", /^\/v2\/sandboxes$/, list);

  route("GET", /^\/sandboxes\/([^/]+)$/, async (req, res, [id]) => {
    const { c } = await mine(req, id);
    sendJSON(res, 200, cloud.record(c, { withToken: true }));
  });

  route("POST", /^\/v1\/computers\/([^/]+)\/connection$/, async (req, res, [id]) => {
    const { c } = await mine(req, id);
    sendJSON(res, 200, cloud.record(c, { withToken: true }));
  });

  route("POST", /^\/sandboxes$/, async (req, res) => {
    const w = await who(req);
    const body = (await readJSON(req)) ?? {};
    if (typeof body !== "object" || Array.isArray(body)) throw new HTTPError(400, "the body must be a JSON object");
    const templateID = body.templateID || "velmorane-2c4g";
    let timeout = Number(body.timeout ?? 300);
    if (!Number.isFinite(timeout) || timeout <= 0) throw new HTTPError(400, "timeout must be a positive number of seconds");
    const metadata = body.metadata ?? {};
    if (typeof metadata !== "object" || Object.values(metadata).some((v) => typeof v !== "string")) {
      throw new HTTPError(400, "metadata must map text to text");
    }
    if (!templates[templateID] && !cloud.snapshots.has(templateID)) throw new HTTPError(400, `template ${templateID} not found`);
    if (body.vault) ctx.vault.validate(body.vault);
    const trial = w.kind === "anon";
    if (trial) {
      if (body.vault) throw new HTTPError(403, `vault computers require sign-in: ${SIGN_IN}`);
      if (!cloud.isSmall(templateID)) {
        throw new HTTPError(403, `the free trial is one small computer (2 vCPU · 4 GB); sign in for large ones: ${SIGN_IN}`);
      }
      const [existing] = cloud.ownedBy(w.owner);
      if (existing) throw new HTTPError(403, `the free trial includes one computer (${cloud.name(existing)}); sign in for more: ${SIGN_IN}`);
      timeout = Math.min(timeout, TRIAL_SECONDS);
    }
    atCapacity();
    const c = cloud.createComputer({
      owner: w.owner,
      templateID,
      metadata,
      timeout,
      allowPublicTraffic: body.network?.allowPublicTraffic,
      autoPause: body.autoPause,
      trial,
    });
    if (body.vault) await ctx.vault.enable(c, body.vault);
    sendJSON(res, 201, cloud.record(c, { withToken: true }));
  });

  const wake = async (req, res, [id]) => {
    const { c } = await mine(req, id);
    const body = (await readJSON(req)) ?? {};
    let timeout = Number(body.timeout ?? 300);
    if (!Number.isFinite(timeout) || timeout <= 0) throw new HTTPError(400, "timeout must be a positive number of seconds");
    if (c.trial) {
      const left = Math.floor(cloud.trialLeftMs(c) / 1000);
      if (left < 1) throw new HTTPError(403, `your free hour is used up; sign in to keep your computer: ${SIGN_IN}`);
      timeout = Math.min(timeout, left);
    }
    const wasRunning = c.state === "running";
    if (!wasRunning) atCapacity();
    cloud.resume(c, timeout);
    sendJSON(res, wasRunning ? 200 : 201, cloud.record(c, { withToken: true }));
  };
  route("POST", /^\/sandboxes\/([^/]+)\/connect$/, wake);
  route("POST", /^\/v1\/computers\/([^/]+)\/connect$/, wake);

  const pause = async (req, res, [id]) => {
    const { c } = await mine(req, id);
    if (c.state !== "running") throw new HTTPError(409, `computer ${id} is already paused`);
    await cloud.pause(c);
    res.writeHead(204).end();
  };
  route("POST", /^\/sandboxes\/([^/]+)\/pause$/, pause);
  route("POST", /^\/v1\/computers\/([^/]+)\/pause$/, pause);

  const remove = async (req, res, [id]) => {
    const { c } = await mine(req, id);
    await cloud.remove(c);
    res.writeHead(204).end();
  };
  route("DELETE", /^\/sandboxes\/([^/]+)$/, remove);
  route("DELETE", /^\/v1\/computers\/([^/]+)$/, remove);

  route("POST", /^\/sandboxes\/([^/]+)\/snapshots$/, async (req, res, [id]) => {
    const { c } = await mine(req, id);
    await readJSON(req);
    sendJSON(res, 201, { snapshotID: cloud.snapshot(c) });
  });

  route("DELETE", /^\/templates\/([^/]+)$/, async (req, res, [id]) => {
    await who(req);
    if (!cloud.deleteSnapshot(decodeURIComponent(id))) throw new HTTPError(404, `template ${id} not found`);
    res.writeHead(204).end();
  });

  route("GET", /^\/v2\/sandboxes\/([^/]+)\/logs$/, async (req, res, [id]) => {
    const { c } = await mine(req, id);
    sendJSON(res, 200, { logs: c.logs });
  });

  instantRoutes({ cloud, route, user, mine, atCapacity });
  ctx.vault.routes(route, { mine, user });

  // The test endpoints, made above this module and handed in (--test only).
  const tests = ctx.tests ?? [];

  return async (req, res) => {
    const url = new URL(req.url, "http://x");
    const path = url.pathname;
    const isTest = path.startsWith("/__test/");
    if (!isTest) cloud.count("api", req.method, path);
    try {
      let pathMatched = false;
      for (const r of isTest ? tests : routes) {
        const m = r.pattern.exec(path);
        if (!m) continue;
        pathMatched = true;
        if (r.method !== req.method) continue;
        return await r.fn(req, res, m.slice(1), url);
      }
      if (pathMatched) throw new HTTPError(405, `${req.method} is not allowed on ${path}`);
      throw new HTTPError(404, `no such endpoint: ${req.method} ${path}`);
    } catch (e) {
      if (res.headersSent) return res.destroy();
      if (e instanceof HTTPError) return sendError(res, e.status, e.message, e.extra);
      // The cause stays here: it can name this machine's paths.
      console.error("localcloud: api:", e);
      sendError(res, 500, "internal error");
    }
  };
}
