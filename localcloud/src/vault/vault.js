// The hosted vault: grant requests of vault computers and their approval,
// the host control each vault computer talks to, the forward proxy that
// carries approved calls, and a stand-in for the approved API behind it,
// served over HTTPS with a certificate the tests bring.
import http from "node:http";
import https from "node:https";
import net from "node:net";
import { HTTPError, listenLoopback, readJSON, sendError, sendJSON } from "../http.js";
import { rand } from "../ids.js";
import { connectedFrom } from "../computers/peers.js";

const AUTHS = { bearer: "Authorization", "x-api-key": "X-Api-Key", "api-key": "Api-Key" };
const METHODS = new Set(["GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"]);
const POLICIES = [{ id: "hosted", name: "Hosted vault", description: "every grant waits for a person's approval" }];

export function createVault({ cloud, host }) {
  const grants = new Map(); // request id -> grant
  const audit = []; // {time, owner, computer, request, event, detail}
  let autoApprove = false;
  let proxyPort = 0;
  let standIn = null; // {server, port}
  let seen = []; // requests the approved API received
  const answers = new Map(); // request target -> canned answer

  function record(owner, c, g, event, detail) {
    audit.push({ time: new Date().toISOString(), owner, computer: c.id, request: g?.id, event, ...(detail ? { detail } : {}) });
  }

  // A grant as the computer's host control and the control API list it.
  function listed(g) {
    const out = { id: g.id, name: g.name, state: g.state, scope: { ...g.scope }, createdAt: g.createdAt };
    if (g.state === "approved") {
      out.headers = g.headers;
      out.proxy = `http://vault:${g.proxyToken}@${host}:${proxyPort}`;
    }
    return out;
  }

  function listFor(c) {
    const own = [...grants.values()].filter((g) => g.computer === c.id).map(listed);
    return [...(c.vaultExtraGrants || []), ...own];
  }

  function decide(g, approve) {
    const c = cloud.computers.get(g.computer);
    g.state = approve ? "approved" : "denied";
    if (approve) {
      g.headers = { [AUTHS[g.scope.auth.toLowerCase()]]: (g.scope.auth.toLowerCase() === "bearer" ? "Bearer " : "") + "vault-placeholder-" + rand(8) };
      g.proxyToken = rand(16);
    }
    if (c) record(c.owner, c, g, g.state);
  }

  function create(c, body) {
    const scope = body?.scope;
    const fail = (why) => {
      throw new HTTPError(400, `invalid grant request: ${why}`);
    };
    if (typeof body?.name !== "string" || !body.name) fail("name is required");
    if (!scope || typeof scope !== "object") fail("scope is required");
    if (typeof scope.host !== "string" || !/^[A-Za-z0-9.:_-]+$/.test(scope.host)) fail("scope.host must be a host name or address");
    if (!Number.isInteger(scope.port) || scope.port < 1 || scope.port > 65535) fail("scope.port must be 1 to 65535");
    if (typeof scope.auth !== "string" || !AUTHS[scope.auth.toLowerCase()]) fail("scope.auth is bearer, X-Api-Key or Api-Key");
    const strings = (l) => Array.isArray(l) && l.length > 0 && l.every((x) => typeof x === "string");
    if (!strings(scope.methods) || scope.methods.some((m) => !METHODS.has(m.toUpperCase()))) fail("scope.methods must list HTTP methods");
    if (!strings(scope.paths) || scope.paths.some((p) => p !== "*" && !p.startsWith("/"))) fail('scope.paths must list paths starting with "/", or "*"');
    const allRoutes = scope.paths.includes("*");
    const g = {
      id: rand(16),
      computer: c.id,
      name: body.name,
      state: "pending",
      createdAt: new Date().toISOString(),
      scope: {
        host: scope.host,
        port: scope.port,
        auth: scope.auth,
        methods: scope.methods.map((m) => m.toUpperCase()),
        paths: allRoutes ? [] : scope.paths,
        allRoutes,
      },
    };
    grants.set(g.id, g);
    record(c.owner, c, g, "requested", `${g.scope.host}:${g.scope.port}`);
    if (autoApprove) decide(g, true);
    return listed(g);
  }

  // The host control of one computer, on the computer's own address.
  async function startControl(c) {
    const server = http.createServer(async (req, res) => {
      try {
        if (!cloud.computers.has(c.id)) {
          server.close();
          throw new HTTPError(404, "this computer is gone");
        }
        if (new URL(req.url, "http://x").pathname !== "/_velmorane/v1/requests") throw new HTTPError(404, "no such endpoint");
        cloud.count("api", req.method, "host-control /_velmorane/v1/requests");
        const body = await readJSON(req);
        if (req.method === "GET") return sendJSON(res, 200, listFor(c));
        if (req.method === "POST") return sendJSON(res, 201, create(c, body));
        throw new HTTPError(405, `${req.method} is not allowed`);
      } catch (e) {
        if (e instanceof HTTPError) return sendError(res, e.status, e.message);
        sendError(res, 500, "internal error: " + e.message);
      }
    });
    // Every computer can connect to every loopback address: only this
    // computer's processes (and this machine's own programs) get an answer.
    // Unsandboxed computers are programs of this machine; nothing tells
    // them apart.
    server.on("connection", (socket) => {
      if (c.box && !connectedFrom(socket, c.box.namespace())) socket.destroy();
    });
    server.unref();
    const port = await listenLoopback(server, 0, c.addr);
    c.vaultControlURL = `http://${c.addr}:${port}/_velmorane/v1`;
  }

  // The forward proxy of approved grants: a tunnel, for the grant its
  // credentials name, to the grant's own host and port only.
  const proxy = http.createServer((req, res) => sendError(res, 405, "only CONNECT tunnels to approved APIs"));
  proxy.on("connect", (req, socket) => {
    const refuse = (status, text) => socket.end(`HTTP/1.1 ${status} ${text}\r\nContent-Length: 0\r\n\r\n`);
    socket.on("error", () => {});
    const m = /^Basic\s+(\S+)$/i.exec(req.headers["proxy-authorization"] || "");
    const [user, token] = m ? Buffer.from(m[1], "base64").toString().split(":") : [];
    const g = [...grants.values()].find((x) => x.state === "approved" && user === "vault" && x.proxyToken === token);
    if (!g) return refuse(407, "Proxy Authentication Required");
    const h = g.scope.host.includes(":") ? `[${g.scope.host}]` : g.scope.host;
    if (req.url !== `${h}:${g.scope.port}`) return refuse(403, "Forbidden");
    if (!standIn) return refuse(502, "Bad Gateway");
    const c = cloud.computers.get(g.computer);
    if (c) record(c.owner, c, g, "call", req.url);
    const up = net.connect(standIn.port, "127.0.0.1", () => {
      socket.write("HTTP/1.1 200 Connection established\r\n\r\n");
      up.pipe(socket);
      socket.pipe(up);
    });
    up.on("error", () => socket.destroy());
    socket.on("close", () => up.destroy());
  });

  async function startStandIn({ cert, key }) {
    if (standIn) standIn.server.close();
    const server = https.createServer({ cert, key }, async (req, res) => {
      const parts = [];
      for await (const chunk of req) parts.push(chunk);
      const body = Buffer.concat(parts);
      seen.push({ method: req.method, target: req.url, headers: req.headers, body: body.toString() });
      const a = answers.get(req.url);
      if (!a) return sendJSON(res, 200, { method: req.method, target: req.url, body: body.toString() });
      let out = a.bodyBase64 !== undefined ? Buffer.from(a.bodyBase64, "base64") : Buffer.from(a.body ?? "");
      if (a.size !== undefined) out = Buffer.alloc(a.size, "x");
      res.writeHead(a.status ?? 200, { "content-length": out.length, ...(a.headers || {}) });
      res.end(out);
    });
    server.unref();
    standIn = { server, port: await listenLoopback(server, 0, "127.0.0.1") };
    return standIn.port;
  }

  return {
    async start() {
      proxy.unref();
      proxyPort = await listenLoopback(proxy, 0, host);
    },

    // Checks the "vault" member of a creation request.
    validate(v) {
      const ids = v?.policies;
      if (!Array.isArray(ids)) throw new HTTPError(400, "vault.policies must be a list");
      for (const id of ids) if (!POLICIES.some((p) => p.id === id)) throw new HTTPError(400, `unknown vault policy ${JSON.stringify(id)}`);
    },

    async enable(c, v) {
      c.vault = v;
      await startControl(c);
    },

    // Control API routes; mine and user are the API's caller checks.
    routes(route, { mine, user }) {
      const vaultComputer = async (req, id) => {
        const { c } = await mine(req, decodeURIComponent(id));
        if (!c.vault) throw new HTTPError(400, `computer ${c.id} is not a vault computer`);
        return c;
      };
      route("GET", /^\/v1\/vault\/requests\/([^/]+)$/, async (req, res, [id]) => {
        const c = await vaultComputer(req, id);
        sendJSON(res, 200, listFor(c));
      });
      route("POST", /^\/v1\/vault\/requests\/([^/]+)$/, async (req, res, [id]) => {
        const c = await vaultComputer(req, id);
        sendJSON(res, 201, create(c, await readJSON(req)));
      });
      route("GET", /^\/v1\/vault\/policies$/, async (req, res) => {
        await user(req);
        sendJSON(res, 200, { policies: POLICIES });
      });
      route("GET", /^\/v1\/vault\/audit$/, async (req, res) => {
        const w = await user(req);
        const events = audit.filter((e) => e.owner.kind === w.owner.kind && e.owner.id === w.owner.id).map(({ owner, ...e }) => e);
        sendJSON(res, 200, { events });
      });
    },

    testRoutes(route) {
      const body = async (req) => (await readJSON(req)) ?? {};
      const byName = (name) => {
        const c = cloud.findByName(String(name ?? ""));
        if (!c) throw new HTTPError(404, `no computer named ${JSON.stringify(name)}`);
        return c;
      };
      route("GET", /^\/__test\/vault$/, (req, res) => {
        const controls = {};
        for (const c of cloud.computers.values()) if (c.vaultControlURL) controls[cloud.name(c)] = c.vaultControlURL;
        sendJSON(res, 200, { controls, proxyPort, approvedAPIPort: standIn?.port ?? 0, requests: [...grants.values()].map(listed) });
      });
      route("POST", /^\/__test\/vault\/decide$/, async (req, res) => {
        const { id, approve } = await body(req);
        const g = grants.get(id);
        if (!g) throw new HTTPError(404, "no grant request with that id");
        decide(g, approve !== false);
        sendJSON(res, 200, listed(g));
      });
      route("POST", /^\/__test\/vault\/auto-approve$/, async (req, res) => {
        autoApprove = (await body(req)).on === true;
        sendJSON(res, 200, { on: autoApprove });
      });
      route("POST", /^\/__test\/vault\/grants$/, async (req, res) => {
        const b = await body(req);
        const c = byName(b.name);
        if (!Array.isArray(b.grants)) throw new HTTPError(400, "grants must be a list");
        c.vaultExtraGrants = b.grants;
        sendJSON(res, 200, listFor(c));
      });
      route("POST", /^\/__test\/vault\/approved-api$/, async (req, res) => {
        const b = await body(req);
        if (typeof b.cert !== "string" || typeof b.key !== "string") throw new HTTPError(400, "send cert and key in PEM");
        sendJSON(res, 200, { port: await startStandIn(b) });
      });
      route("POST", /^\/__test\/vault\/answer$/, async (req, res) => {
        const a = await body(req);
        if (typeof a.target !== "string") throw new HTTPError(400, "target is required");
        answers.set(a.target, a);
        sendJSON(res, 200, a);
      });
      route("GET", /^\/__test\/vault\/seen$/, (req, res) => sendJSON(res, 200, seen));
      route("DELETE", /^\/__test\/vault\/seen$/, (req, res) => {
        seen = [];
        sendJSON(res, 200, seen);
      });
    },
  };
}
