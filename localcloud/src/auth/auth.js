// The sign-in service: an OpenID Connect provider at "/api/auth" with the
// one public client of the command-line program.
import { generateKeyPairSync, randomBytes, timingSafeEqual } from "node:crypto";
import Provider from "oidc-provider";
import { testUser } from "../computers/cloud.js";
import { rand } from "../ids.js";
import { sendJSON } from "../http.js";

export const CLIENT_ID = "velmorane-cli";
export const MOUNT = "/api/auth";
const OIDC_SCOPES = ["openid", "email", "offline_access"];
const API_SCOPE = "api";

// The provider's storage, in memory like the rest of localcloud, without the
// size cap of the provider's own development store (a long test run must
// not lose a token that is still valid).
function memoryAdapter() {
  const store = new Map(); // key -> {payload, expires}
  const index = new Map(); // secondary key -> primary key
  const grants = new Map(); // grantId -> [keys]
  const get = (key) => {
    const e = store.get(key);
    if (!e) return undefined;
    if (e.expires && e.expires < Date.now()) {
      store.delete(key);
      return undefined;
    }
    return e.payload;
  };
  return class Adapter {
    constructor(model) {
      this.model = model;
    }
    key(id) {
      return this.model + ":" + id;
    }
    async upsert(id, payload, expiresIn) {
      const key = this.key(id);
      store.set(key, { payload, expires: expiresIn ? Date.now() + expiresIn * 1000 : 0 });
      if (this.model === "Session") index.set("sessionUid:" + payload.uid, id);
      if (payload.userCode) index.set("userCode:" + payload.userCode, id);
      if (payload.grantId) grants.set(payload.grantId, [...(grants.get(payload.grantId) || []), key]);
    }
    async find(id) {
      return get(this.key(id));
    }
    async findByUid(uid) {
      return this.find(index.get("sessionUid:" + uid));
    }
    async findByUserCode(userCode) {
      return this.find(index.get("userCode:" + userCode));
    }
    async consume(id) {
      const p = get(this.key(id));
      if (p) p.consumed = Math.floor(Date.now() / 1000);
    }
    async destroy(id) {
      store.delete(this.key(id));
    }
    async revokeByGrantId(grantId) {
      for (const k of grants.get(grantId) || []) store.delete(k);
      grants.delete(grantId);
    }
  };
}

function signingKey() {
  const { privateKey } = generateKeyPairSync("rsa", { modulusLength: 2048 });
  return { ...privateKey.export({ format: "jwk" }), kid: "local-" + rand(4), use: "sig", alg: "RS256" };
}

export function createAuth({ cloud, issuer, test }) {
  const innerSecret = rand(16);
  const provider = new Provider(issuer, {
    clients: [
      {
        client_id: CLIENT_ID,
        application_type: "native",
        token_endpoint_auth_method: "none",
        grant_types: ["authorization_code", "refresh_token", "urn:ietf:params:oauth:grant-type:device_code"],
        response_types: ["code"],
        // A native client's loopback redirect matches on any port.
        redirect_uris: ["http://127.0.0.1/callback", "http://localhost/callback"],
      },
    ],
    adapter: memoryAdapter(),
    jwks: { keys: [signingKey()] },
    cookies: { keys: [randomBytes(32).toString("hex")] },
    scopes: ["openid", "email", "offline_access", API_SCOPE],
    claims: { openid: ["sub"], email: ["email", "email_verified"] },
    async findAccount(_ctx, sub) {
      if (sub !== testUser.accountId) return undefined;
      return { accountId: sub, claims: () => ({ sub, email: testUser.email, email_verified: true }) };
    },
    pkce: { required: () => true },
    interactions: { url: (_ctx, interaction) => `${MOUNT}/interaction/${interaction.uid}` },
    features: {
      devInteractions: { enabled: false },
      deviceFlow: { enabled: true },
      introspection: { enabled: true },
      revocation: { enabled: true },
      resourceIndicators: {
        enabled: true,
        defaultResource: () => undefined,
        useGrantedResource: () => true,
        // Whatever API base URL the client was built with is accepted as
        // the audience: the local control API takes tokens for any of them.
        getResourceServerInfo: (_ctx, resource) => {
          if (!/^https?:\/\//.test(resource)) throw new Error("resource must be an http(s) URL");
          return {
            scope: API_SCOPE,
            audience: resource,
            accessTokenFormat: "opaque",
            accessTokenTTL: cloud.tokenTTL,
          };
        },
      },
    },
    // The client never asks for prompt=consent, so offline_access alone
    // decides; the client may always refresh.
    issueRefreshToken: async (_ctx, client) => client.grantTypeAllowed("refresh_token"),
    ttl: {
      AccessToken: () => cloud.tokenTTL,
      AuthorizationCode: 600,
      DeviceCode: 900,
      Grant: 14 * 86400,
      IdToken: 3600,
      Interaction: 3600,
      RefreshToken: 14 * 86400,
      Session: 14 * 86400,
    },
    renderError(ctx, out) {
      ctx.type = "html";
      ctx.body = `<!doctype html><title>Sign-in error</title><h1>${escapeHTML(out.error)}</h1><p>${escapeHTML(out.error_description || "")}</p>`;
    },
  });
  provider.on("grant.success", (ctx) => {
    if (ctx.oidc.params.grant_type === "refresh_token") cloud.refreshGrants++;
  });
  const callback = provider.callback();

  // Gives the grant every scope that was asked for, for the test user.
  async function grantFor(clientId, scope, resource) {
    const grant = new provider.Grant({ accountId: testUser.accountId, clientId });
    const asked = (scope || "").split(" ").filter(Boolean);
    const oidc = asked.filter((s) => OIDC_SCOPES.includes(s));
    if (oidc.length) grant.addOIDCScope(oidc.join(" "));
    for (const r of [resource].flat().filter(Boolean)) grant.addResourceScope(r, API_SCOPE);
    return grant.save();
  }

  async function finishInteraction(req, res, approve) {
    const details = await provider.interactionDetails(req, res);
    let result;
    if (!approve) {
      result = { error: "access_denied", error_description: "the user cancelled the sign-in" };
    } else if (details.prompt.name === "login") {
      result = { login: { accountId: testUser.accountId } };
    } else {
      const grantId = await grantFor(details.params.client_id, details.params.scope, details.params.resource);
      result = { consent: { grantId } };
    }
    await provider.interactionFinished(req, res, result, { mergeWithLastSubmission: true });
  }

  // The sign-in form, then the consent: what a person sees in a browser.
  function page(res, uid, prompt, failed) {
    const style = "font:16px system-ui;margin:4em auto;max-width:28em";
    const body =
      prompt === "login"
        ? `<h1>Sign in to Velmorane</h1>
${failed ? '<p role="alert">Wrong email or password.</p>' : ""}
<label>Email <input name="email" type="email" autocomplete="username" required></label><br>
<label>Password <input name="password" type="password" autocomplete="current-password" required></label><br>
<button name="approve" value="1">Sign in</button> <button name="approve" value="0" formnovalidate>Cancel</button>`
        : `<h1>Allow the Velmorane CLI?</h1>
<p>It will use your account: create, use and remove your computers, and keep you signed in.</p>
<button name="approve" value="1">Allow</button> <button name="approve" value="0">Cancel</button>`;
    res.writeHead(failed ? 401 : 200, { "content-type": "text/html; charset=utf-8" });
    res.end(`<!doctype html><title>Sign in to Velmorane (local)</title>
<form method="post" action="${MOUNT}/interaction/${uid}" style="${style}">
${body}
</form>`);
  }

  // A form post at the sign-in or the consent page.
  async function submitted(req, res, uid) {
    const form = new URLSearchParams(await readBody(req));
    const details = await provider.interactionDetails(req, res);
    if (form.get("approve") !== "1") return finishInteraction(req, res, false);
    if (details.prompt.name === "login") {
      const same = (a, b) => {
        const x = Buffer.from(a || ""), y = Buffer.from(b);
        return x.length === y.length && timingSafeEqual(x, y);
      };
      if (!same(form.get("email"), testUser.email) || !same(form.get("password"), testUser.password))
        return page(res, uid, "login", true);
    }
    return finishInteraction(req, res, true);
  }

  // In test mode a stand-in browser that keeps no cookies must still get
  // through: the provider's redirects are followed here, with a cookie jar,
  // and the browser gets the last redirect, the one to the client.
  async function autoBrowse(req, res) {
    const jar = new Map();
    let url = new URL(req.url, issuer.replace(/\/api\/auth$/, "/")).toString();
    for (let hop = 0; hop < 20; hop++) {
      const r = await fetch(url, {
        redirect: "manual",
        headers: {
          "x-localcloud-inner": innerSecret,
          cookie: [...jar].map(([k, v]) => `${k}=${v}`).join("; "),
        },
      });
      for (const sc of r.headers.getSetCookie()) {
        const [kv] = sc.split(";");
        const i = kv.indexOf("=");
        jar.set(kv.slice(0, i).trim(), kv.slice(i + 1));
      }
      const loc = r.headers.get("location");
      if (r.status >= 300 && r.status < 400 && loc) {
        const next = new URL(loc, url);
        if (next.origin === new URL(issuer).origin && next.pathname.startsWith(MOUNT + "/")) {
          url = next.toString();
          continue;
        }
        res.writeHead(303, { location: next.toString() });
        return res.end();
      }
      res.writeHead(r.status, { "content-type": r.headers.get("content-type") || "text/plain" });
      return res.end(Buffer.from(await r.arrayBuffer()));
    }
    res.writeHead(508, { "content-type": "text/plain" });
    res.end("too many redirects");
  }

  async function handle(req, res) {
    const u = new URL(req.url, "http://x");
    const inner = req.headers["x-localcloud-inner"] === innerSecret;
    if (!inner) cloud.count("auth", req.method, u.pathname);
    if (!u.pathname.startsWith(MOUNT)) return sendJSON(res, 404, { code: 404, message: "not found" });
    const m = /^\/api\/auth\/interaction\/([^/]+)$/.exec(u.pathname);
    if (m) {
      if (test && cloud.browserMode !== "manual" && inner) return finishInteraction(req, res, cloud.browserMode === "approve");
      if (req.method === "POST") return submitted(req, res, m[1]);
      const details = await provider.interactionDetails(req, res);
      return page(res, m[1], details.prompt.name);
    }
    if (test && cloud.browserMode !== "manual" && !inner && req.method === "GET" && u.pathname === MOUNT + "/auth") {
      return autoBrowse(req, res);
    }
    if (cloud.deviceInterval && req.method === "POST" && u.pathname === MOUNT + "/device/auth") withInterval(res, cloud.deviceInterval);
    // The provider is mounted under MOUNT: it reads the mount path from
    // originalUrl, as behind any router.
    req.originalUrl = req.url;
    req.url = req.url.slice(MOUNT.length) || "/";
    return callback(req, res);
  }

  // Approves (or denies) the device sign-in that shows this user code.
  async function decideDevice(userCode, approve) {
    const normalized = String(userCode || "").toUpperCase().replace(/\W/g, "");
    const code = await provider.DeviceCode.findByUserCode(normalized);
    if (!code || code.accountId || code.error) return false;
    if (approve) {
      const grantId = await grantFor(code.clientId, code.params.scope, code.params.resource);
      Object.assign(code, {
        accountId: testUser.accountId,
        grantId,
        scope: code.params.scope,
        authTime: Math.floor(Date.now() / 1000),
        resource: code.params.resource,
      });
      if (!code.resource) delete code.resource;
    } else {
      Object.assign(code, { error: "access_denied", errorDescription: "the user denied the request" });
    }
    await code.save();
    return true;
  }

  // A real token for the test user, through the device grant end to end, so
  // that refreshes of it work like any other.
  async function login(resource) {
    const base = issuer;
    const form = (o) => new URLSearchParams(o);
    const scope = OIDC_SCOPES.join(" ");
    const d = await (
      await fetch(base + "/device/auth", { method: "POST", body: form({ client_id: CLIENT_ID, scope, resource }) })
    ).json();
    if (!d.user_code) throw new Error("device authorization failed: " + JSON.stringify(d));
    await decideDevice(d.user_code, true);
    const t = await fetch(base + "/token", {
      method: "POST",
      body: form({ grant_type: "urn:ietf:params:oauth:grant-type:device_code", device_code: d.device_code, client_id: CLIENT_ID, resource }),
    });
    const body = await t.json();
    if (!t.ok) throw new Error("token request failed: " + JSON.stringify(body));
    return body;
  }

  // The account behind a bearer token, or null.
  async function accountFor(token) {
    if (!token) return null;
    const at = await provider.AccessToken.find(token);
    if (!at || at.isExpired) return null;
    return at.accountId;
  }

  return { provider, handle, decideDevice, login, accountFor };
}

// Adds "interval" to a device authorization reply (the provider never sends
// one, which means 5 seconds), so that tests need not wait that long.
function withInterval(res, seconds) {
  const end = res.end.bind(res);
  res.end = (body, ...rest) => {
    try {
      const reply = JSON.parse(Buffer.from(body).toString());
      if (reply.device_code) {
        body = JSON.stringify({ ...reply, interval: seconds });
        if (!res.headersSent) res.setHeader("content-length", Buffer.byteLength(body));
      }
    } catch {}
    return end(body, ...rest);
  };
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const parts = [];
    req.on("data", (d) => parts.push(d));
    req.on("end", () => resolve(Buffer.concat(parts).toString()));
    req.on("error", reject);
  });
}

function escapeHTML(s) {
  return String(s).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

