// Endpoints for tests, under "/__test/", present only with --test.
import { HTTPError, readJSON, sendJSON } from "../http.js";
import { TRIAL_SECONDS, testUser } from "../computers/cloud.js";
import { desktopRoutes } from "../computers/desktop.js";
import { instantTestRoutes } from "../api/instant.js";
import { accountTestRoutes } from "../api/account.js";
import { dlFaultRoutes } from "../dl/dlfaults.js";
import { reattachTestRoutes } from "../agent/reattach.js";

export function testRoutes({ cloud, auth, apiURL, vault }) {
  const routes = [];
  const route = (method, pattern, fn) => routes.push({ method, pattern, fn });
  vault.testRoutes(route);
  const body = async (req) => (await readJSON(req)) ?? {};

  function byName(name) {
    const c = cloud.findByName(String(name ?? ""));
    if (!c) throw new HTTPError(404, `no computer named ${JSON.stringify(name)}`);
    return c;
  }

  function describe(c) {
    return {
      ...cloud.record(c, { withToken: true }),
      name: cloud.name(c),
      owner: c.owner,
      home: c.home,
      address: c.addr,
      processes: [...c.procs.keys()],
    };
  }

  // {"queue":[3,3,2]}: the next creations (and wakes of stopped computers)
  // answer "at_capacity" with these positions, one per answer.
  route("POST", /^\/__test\/capacity$/, async (req, res) => {
    const { queue } = await body(req);
    if (!Array.isArray(queue) || queue.some((n) => !Number.isInteger(n))) throw new HTTPError(400, "queue must be a list of integers");
    cloud.capacityQueue = [...queue];
    sendJSON(res, 200, { queue: cloud.capacityQueue });
  });

  route("GET", /^\/__test\/computers$/, (req, res) => {
    sendJSON(res, 200, [...cloud.computers.values()].map(describe));
  });

  // Stops (pauses) a computer behind the client's back.
  route("POST", /^\/__test\/stop$/, async (req, res) => {
    const c = byName((await body(req)).name);
    await cloud.pause(c, "Computer paused by a test");
    sendJSON(res, 200, describe(c));
  });

  // Changes what the service says about a computer.
  route("POST", /^\/__test\/computer$/, async (req, res) => {
    const b = await body(req);
    const c = byName(b.name);
    if (b.state === "paused") await cloud.pause(c, "Computer paused by a test");
    if (b.state === "running") cloud.resume(c, Math.max(1, (c.endAt - Date.now()) / 1000));
    if (typeof b.managed === "boolean") c.managed = b.managed;
    if (typeof b.instant === "boolean") c.instant = b.instant;
    if (typeof b.mode === "string") c.mode = b.mode;
    if (typeof b.holdUpdates === "boolean") c.holdUpdates = b.holdUpdates;
    if (typeof b.trialRemainingSeconds === "number") {
      const now = Date.now();
      c.trial = true;
      c.usedMs = TRIAL_SECONDS * 1000 - b.trialRemainingSeconds * 1000 - (c.state === "running" ? now - c.startedAt : 0);
    }
    if (typeof b.endInSeconds === "number") c.endAt = Date.now() + b.endInSeconds * 1000;
    if (b.metadata && typeof b.metadata === "object") c.metadata = { ...c.metadata, ...b.metadata };
    cloud.tick();
    sendJSON(res, 200, describe(c));
  });

  // Requests received per "METHOD /path", by server; DELETE resets.
  route("GET", /^\/__test\/requests$/, (req, res) => sendJSON(res, 200, cloud.requests));
  route("DELETE", /^\/__test\/requests$/, (req, res) => {
    cloud.requests = { api: {}, sandbox: {}, auth: {}, dl: {} };
    sendJSON(res, 200, cloud.requests);
  });

  // Lifetime of access tokens issued from now on.
  route("POST", /^\/__test\/token-ttl$/, async (req, res) => {
    const { seconds } = await body(req);
    if (!Number.isInteger(seconds) || seconds < 1) throw new HTTPError(400, "seconds must be a positive integer");
    cloud.tokenTTL = seconds;
    sendJSON(res, 200, { seconds });
  });

  // "interval" of device authorization replies; 0 leaves it out.
  route("POST", /^\/__test\/device-interval$/, async (req, res) => {
    const { seconds } = await body(req);
    if (!Number.isInteger(seconds) || seconds < 0) throw new HTTPError(400, "seconds must be a whole number");
    cloud.deviceInterval = seconds;
    sendJSON(res, 200, { seconds });
  });

  route("GET", /^\/__test\/refresh-count$/, (req, res) => sendJSON(res, 200, { count: cloud.refreshGrants }));

  // Approves or denies the device sign-in showing this user code.
  route("POST", /^\/__test\/device$/, async (req, res) => {
    const b = await body(req);
    if (!(await auth.decideDevice(b.user_code, b.approve !== false))) throw new HTTPError(404, "no pending sign-in with that code");
    sendJSON(res, 200, { user_code: b.user_code, approved: b.approve !== false });
  });

  // How browser sign-ins end: "approve" (default), "deny", or "manual"
  // (the sign-in form waits for a person, who needs the account's email
  // and password: the answer carries them).
  route("POST", /^\/__test\/browser$/, async (req, res) => {
    const { mode } = await body(req);
    if (!["approve", "deny", "manual"].includes(mode)) throw new HTTPError(400, 'mode is "approve", "deny" or "manual"');
    cloud.browserMode = mode;
    sendJSON(res, 200, mode === "manual" ? { mode, email: testUser.email, password: testUser.password } : { mode });
  });

  // A signed-in state for the test user without any browser: a real token
  // (with a refresh token) from the sign-in service, and the team.
  route("POST", /^\/__test\/login$/, async (req, res) => {
    const b = await body(req);
    const t = await auth.login(b.resource || apiURL);
    const team = cloud.teams.find((x) => x.isDefault) || cloud.teams[0];
    const expiry = new Date(Date.now() + Math.max(t.expires_in || 0, 60) * 1000).toISOString();
    sendJSON(res, 200, {
      token: t,
      team_id: team.teamID,
      state: {
        token: { access_token: t.access_token, refresh_token: t.refresh_token, expires_in: t.expires_in, expiry },
        team_id: team.teamID,
        last: "",
      },
    });
  });

  route("POST", /^\/__test\/teams$/, async (req, res) => {
    const teams = await readJSON(req);
    if (!Array.isArray(teams) || !teams.length || teams.some((t) => typeof t?.teamID !== "string")) {
      throw new HTTPError(400, "send a non-empty list of {teamID, isDefault}");
    }
    cloud.teams = teams.map((t) => ({ teamID: t.teamID, name: t.name || t.teamID, isDefault: !!t.isDefault }));
    sendJSON(res, 200, cloud.teams);
  });

  accountTestRoutes(route, { cloud });

  routes.push(...desktopRoutes(cloud));
  routes.push(...instantTestRoutes({ cloud }));
  dlFaultRoutes(route, cloud);
  reattachTestRoutes(route, cloud);
  return routes;
}
