// The account side of the control API: the account record with its credit
// and usage, and API keys. A key's secret is shown once, in the answer that
// makes it; the service keeps only its digest and a hint.
import { createHash } from "node:crypto";
import { HTTPError, readJSON, sendJSON } from "../http.js";
import { rand } from "../ids.js";

const digest = (secret) => createHash("sha256").update(secret).digest("hex");

// The team an API key was made in (and notes its use), or undefined.
export function apiKeyTeam(cloud, secret) {
  const d = digest(secret);
  const k = [...cloud.apiKeys.values()].find((x) => x.digest === d);
  if (!k) return undefined;
  k.lastUsed = new Date().toISOString();
  return k.team;
}

export function accountRoutes(route, { cloud, user }) {
  route("GET", /^\/v1\/me$/, async (req, res) => {
    await user(req, { needTeam: false });
    const me = { ...cloud.me, usage: cloud.me.usage ?? cloud.usage() };
    // Absent, not null: a plan that never renews has no renewal date.
    for (const k of Object.keys(me)) if (me[k] === null) delete me[k];
    sendJSON(res, 200, me);
  });

  // Keys belong to the team they were made in.
  const teamKeys = (team) => [...cloud.apiKeys.values()].filter((k) => k.team === team);

  route("GET", /^\/v1\/keys$/, async (req, res) => {
    const w = await user(req);
    sendJSON(
      res,
      200,
      // A key never used has no lastUsed at all.
      teamKeys(w.team).map(({ id, name, hint, createdAt, lastUsed }) => ({ id, name, hint, createdAt, ...(lastUsed ? { lastUsed } : {}) })),
    );
  });

  route("POST", /^\/v1\/keys$/, async (req, res) => {
    const w = await user(req);
    const name = (await readJSON(req))?.name;
    if (typeof name !== "string" || !name) throw new HTTPError(400, "name is required");
    const key = "vm_" + rand(20);
    const id = "key_" + rand(6);
    cloud.apiKeys.set(id, { id, name, team: w.team, digest: digest(key), hint: "vm_…" + key.slice(-4), createdAt: new Date().toISOString(), lastUsed: null });
    sendJSON(res, 201, { id, name, key });
  });

  route("DELETE", /^\/v1\/keys\/([^/]+)$/, async (req, res, [raw]) => {
    const w = await user(req);
    let id;
    try {
      id = decodeURIComponent(raw);
    } catch {
      throw new HTTPError(400, "the key ID is not a valid path segment");
    }
    const k = cloud.apiKeys.get(id);
    if (!k || k.team !== w.team) throw new HTTPError(404, `no key ${id}`);
    cloud.apiKeys.delete(id);
    res.writeHead(204).end();
  });
}

export function accountTestRoutes(route, { cloud }) {
  // Members of the account record (plan, credit, usage, renews, ...) merged
  // into what GET /v1/me answers; null removes one ("usage": null goes back
  // to the usage of the computers' run time).
  route("POST", /^\/__test\/me$/, async (req, res) => {
    const b = (await readJSON(req)) ?? {};
    if (typeof b !== "object" || Array.isArray(b)) throw new HTTPError(400, "send an object of account members");
    cloud.me = { ...cloud.me, ...b };
    sendJSON(res, 200, cloud.me);
  });
}
