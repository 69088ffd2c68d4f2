// localcloud: the control API, the computer proxy with every computer's
// agent, the sign-in service and the download site, on loopback ports.
import http from "node:http";
import { spawn } from "node:child_process";
import { mkdirSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { parseArgs } from "node:util";
import { Cloud, addrNumber, testUser } from "./computers/cloud.js";
import { createAuth, MOUNT } from "./auth/auth.js";
import { apiHandler } from "./api/api.js";
import { testRoutes } from "./testapi/testapi.js";
import { agentHandler } from "./agent/agent.js";
import { proxyHandler, proxyUpgrade } from "./agent/proxy.js";
import { dlHandler } from "./dl/dl.js";
import { loadProcessSchema } from "./agent/proto.js";
import { listenLoopback, sendError } from "./http.js";
import { createVault } from "./vault/vault.js";
import { checkSandbox } from "./computers/sandbox.js";

const usage = `usage: localcloud/start --dir DIR [--test] [--dl-dir DIR] [--token-ttl SECONDS]
                       [--host 127.0.0.1] [--api-port N] [--sandbox-port N] [--auth-port N] [--dl-port N]
                       [--first-addr 127.0.0.2] [--share PATH]... [--unsandboxed]`;

function fail(msg) {
  process.stderr.write(`localcloud: ${msg}\n${usage}\n`);
  process.exit(2);
}

let opts;
try {
  opts = parseArgs({
    options: {
      dir: { type: "string" },
      test: { type: "boolean", default: false },
      "dl-dir": { type: "string" },
      "token-ttl": { type: "string", default: "3600" },
      host: { type: "string", default: "127.0.0.1" },
      "api-port": { type: "string", default: "0" },
      "sandbox-port": { type: "string", default: "0" },
      "auth-port": { type: "string", default: "0" },
      "dl-port": { type: "string", default: "0" },
      "first-addr": { type: "string" },
      share: { type: "string", multiple: true, default: [] },
      unsandboxed: { type: "boolean", default: false },
      help: { type: "boolean", short: "h", default: false },
    },
  }).values;
} catch (e) {
  fail(e.message);
}
if (opts.help) {
  process.stdout.write(usage + "\n");
  process.exit(0);
}
if (!opts.dir) fail("--dir is required");
if (!/^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(opts.host)) fail("--host must be a loopback address (127.x.x.x)");
if (opts["first-addr"]) {
  try {
    addrNumber(opts["first-addr"]);
  } catch (e) {
    fail(e.message);
  }
}
const tokenTTL = Number(opts["token-ttl"]);
if (!Number.isInteger(tokenTTL) || tokenTTL < 1) fail("--token-ttl must be a positive number of seconds");

const UNSANDBOXED = "computers run as plain processes of this machine, as the user running localcloud: they see and can change its files, its processes and its host name";
if (opts.unsandboxed) {
  process.stderr.write(`localcloud: --unsandboxed: ${UNSANDBOXED}\n`);
} else {
  const why = checkSandbox();
  if (why) {
    process.stderr.write(
      `localcloud: cannot start computers: they run isolated in bubblewrap sandboxes with user namespaces of their own, and ${why}.\n` +
        "Install bubblewrap (apt-get install bubblewrap) on a machine that allows user namespaces, " +
        `or start with --unsandboxed (${UNSANDBOXED}).\n`,
    );
    process.exit(1);
  }
}
const share = opts.share.map((p) => resolve(p));

const dir = resolve(opts.dir);
const dlDir = resolve(opts["dl-dir"] ?? join(dir, "dl"));
mkdirSync(join(dir, "computers"), { recursive: true });
mkdirSync(dlDir, { recursive: true });

process.on("unhandledRejection", (e) => console.error("localcloud: unhandled:", e));

// A handler that fails without replying would leave its client waiting
// until that gives up: it gets a 500 (or, once a reply has started, a cut).
function answered(handler, req, res) {
  Promise.resolve()
    .then(() => handler(req, res))
    .catch((e) => {
      console.error("localcloud:", req.method, req.url, e);
      if (res.headersSent) return res.destroy();
      try {
        sendError(res, 500, String(e.message || e));
      } catch {
        res.destroy();
      }
    });
}

// Ports first: the sign-in issuer and the API URL carry them.
let handlers = {};
const servers = {};
const ports = {};
for (const name of ["api", "sandbox", "auth", "dl"]) {
  servers[name] = http.createServer({ requestTimeout: 0 }, (req, res) => answered(handlers[name], req, res));
  ports[name] = await listenLoopback(servers[name], Number(opts[name + "-port"]), opts.host);
}
const base = (p) => `http://${opts.host}:${p}`;
const urls = {
  VELMORANE_API_URL: base(ports.api),
  VELMORANE_SANDBOX_URL: base(ports.sandbox),
  VELMORANE_AUTH_URL: base(ports.auth) + MOUNT,
  VELMORANE_DL_URL: base(ports.dl),
};

const cloud = new Cloud({ dir, test: opts.test, tokenTTL, firstAddr: opts["first-addr"], sandboxed: !opts.unsandboxed, share });
const auth = createAuth({ cloud, issuer: urls.VELMORANE_AUTH_URL, test: opts.test });
const schema = loadProcessSchema();
const vault = createVault({ cloud, host: opts.host });
await vault.start();
handlers = {
  api: apiHandler({ cloud, auth, vault, tests: opts.test ? testRoutes({ cloud, auth, vault, apiURL: urls.VELMORANE_API_URL }) : [] }),
  sandbox: proxyHandler(cloud, agentHandler(cloud, schema)),
  auth: (req, res) =>
    auth.handle(req, res).catch((e) => {
      console.error("localcloud: sign-in:", e);
      if (!res.headersSent) res.writeHead(500).end();
    }),
  dl: dlHandler(cloud, dlDir),
};

servers.sandbox.on("upgrade", proxyUpgrade(cloud));

const envText = Object.entries(urls)
  .map(([k, v]) => `${k}=${v}\n`)
  .join("");
const envFile = join(dir, "env");
const pidFile = join(dir, "pid");
const passwordFile = join(dir, "password");
writeFileSync(pidFile, `${process.pid}\n`);
// However this process ends, DIR/env, DIR/pid and DIR/password go with it: here when it
// exits by itself (an uncaught error included), and by a watcher when it is
// killed. The watcher's input is a pipe from this process that ends with
// it; the files are removed only while they still name this process.
const removeFiles = () => {
  rmSync(envFile, { force: true });
  rmSync(pidFile, { force: true });
  rmSync(passwordFile, { force: true });
};
process.on("exit", removeFiles);
spawn("/bin/sh", ["-c", 'read _; [ "$(cat -- "$2" 2>/dev/null)" = "$3" ] && rm -f -- "$1" "$2" "$4"', "sh", envFile, pidFile, String(process.pid), passwordFile], {
  stdio: ["pipe", "ignore", "ignore"],
  detached: true,
}).unref();
writeFileSync(passwordFile, testUser.password + "\n", { mode: 0o600 });
writeFileSync(envFile + ".tmp", envText);
renameSync(envFile + ".tmp", envFile);
process.stdout.write(envText);
if (opts.test) process.stderr.write("localcloud: test endpoints are on under " + urls.VELMORANE_API_URL + "/__test/\n");
process.stderr.write(`localcloud: browser sign-in: ${testUser.email}, with the password in ${passwordFile}\n`);

let stopping = false;
async function stop() {
  if (stopping) return;
  stopping = true;
  await cloud.shutdown().catch((e) => console.error("localcloud: stopping computers:", e.message));
  removeFiles();
  for (const s of Object.values(servers)) {
    s.close();
    s.closeAllConnections();
  }
  process.exit(0);
}
process.on("SIGTERM", stop);
process.on("SIGINT", stop);
process.on("SIGHUP", stop);
