// Starts localcloud in test mode and checks each peer with clients that
// share no code with it: the Connect library's own client, fetch, and
// FormData for the file endpoint.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, writeFileSync, existsSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";
import { Code, ConnectError, createClient } from "@connectrpc/connect";
import { createConnectTransport } from "@connectrpc/connect-node";
import { loadProcessSchema } from "../src/agent/proto.js";

const here = dirname(fileURLToPath(import.meta.url));
const schema = loadProcessSchema();
let dir, child, env;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "localcloud-test-"));
  child = spawn(join(here, "..", "start"), ["--dir", dir, "--test"], { stdio: ["ignore", "pipe", "inherit"] });
  env = {};
  // The four lines on stdout come after the env file is in place.
  for await (const line of createInterface({ input: child.stdout })) {
    const [k, v] = line.split("=", 2);
    env[k] = v;
    if (Object.keys(env).length === 4) break;
  }
});

after(async () => {
  if (child.exitCode === null) {
    child.kill("SIGTERM");
    await once(child, "exit");
  }
  rmSync(dir, { recursive: true, force: true });
});

// --- clients -------------------------------------------------------------

async function api(method, path, { headers = {}, body } = {}) {
  const res = await fetch(env.VELMORANE_API_URL + path, {
    method,
    headers: { "content-type": "application/json", ...headers },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : null };
}

const testAPI = (method, path, body) => api(method, path, { body });

let signedIn;
async function user() {
  if (!signedIn) {
    const { body } = await testAPI("POST", "/__test/login");
    signedIn = { authorization: "Bearer " + body.token.access_token, "x-team-id": body.team_id };
  }
  return signedIn;
}

async function newComputer(name) {
  const res = await api("POST", "/sandboxes", {
    headers: await user(),
    body: {
      autoPause: true,
      metadata: { "velmorane.name": name },
      network: { allowPublicTraffic: false },
      secure: true,
      templateID: "velmorane-2c4g",
      timeout: 2592000,
    },
  });
  assert.equal(res.status, 201, JSON.stringify(res.body));
  return res.body;
}

function agent(c, { token = c.envdAccessToken, user = "user", keepalive } = {}) {
  const headers = {
    "E2b-Sandbox-Id": c.sandboxID,
    "E2b-Sandbox-Port": "49983",
    "X-Access-Token": token,
    Authorization: "Basic " + Buffer.from(user + ":").toString("base64"),
  };
  if (keepalive) headers["Keepalive-Ping-Interval"] = String(keepalive);
  const transport = createConnectTransport({
    baseUrl: env.VELMORANE_SANDBOX_URL,
    httpVersion: "1.1",
    useBinaryFormat: true,
    interceptors: [
      (next) => (req) => {
        for (const [k, v] of Object.entries(headers)) req.header.set(k, v);
        return next(req);
      },
    ],
  });
  return createClient(schema.service, transport);
}

// Collects a process's events; `until` may answer events as they come.
async function run(client, request, until) {
  const events = [];
  for await (const { event } of client.start(request)) {
    events.push(event.event);
    if (until) await until(event.event, events);
  }
  return events;
}

const text = (events, kind) =>
  Buffer.concat(events.filter((e) => e.case === "data" && e.value.output.case === kind).map((e) => e.value.output.value)).toString();

const bash = (line, envs = {}) => ({ process: { cmd: "/bin/bash", args: ["-l", "-c", line], envs }, stdin: false });

// --- control API ---------------------------------------------------------

test("control API: credentials, free trial rules, 404 and the capacity queue", async () => {
  assert.deepEqual((await api("GET", "/health")).status, 200);
  const anonymous = await api("GET", "/v2/sandboxes");
  assert.equal(anonymous.status, 401);
  assert.equal(anonymous.body.code, 401);
  assert.match(anonymous.body.message, /credentials/);
  assert.equal((await api("GET", "/v1/computers", { headers: { authorization: "Bearer nonsense", "x-team-id": "team-test" } })).status, 401);
  assert.equal((await api("GET", "/v1/computers", { headers: { ...(await user()), "x-team-id": "someone-else" } })).status, 403);

  const device = "ab".repeat(32);
  const trial = await api("POST", "/v1/anon", { headers: { "x-velmorane-device": device } });
  assert.equal(trial.status, 201);
  const again = await api("POST", "/v1/anon", { headers: { "x-velmorane-device": device } });
  assert.equal(again.body.anonKey, trial.body.anonKey, "one trial per device");
  const key = { "x-api-key": trial.body.anonKey };
  const create = (templateID, name) =>
    api("POST", "/sandboxes", { headers: key, body: { metadata: { "velmorane.name": name }, templateID, timeout: 3600 } });
  assert.equal((await create("velmorane-4c8g", "big")).status, 403);
  const small = await create("velmorane-2c4g", "trial-box");
  assert.equal(small.status, 201);
  const second = await create("velmorane-2c4g", "another");
  assert.equal(second.status, 403);
  assert.match(second.body.message, /free trial includes one computer \(trial-box\)/);
  const [listed] = (await api("GET", "/v2/sandboxes", { headers: key })).body;
  assert.equal(listed.sandboxID, small.body.sandboxID);
  assert.ok(listed.velmoraneRemainingSeconds > 3500 && listed.velmoraneRemainingSeconds <= 3600);
  assert.equal(listed.envdAccessToken, undefined, "listings carry no agent token");

  // Someone else's computer is as unknown as a missing one.
  assert.equal((await api("GET", "/sandboxes/" + small.body.sandboxID, { headers: await user() })).status, 404);
  assert.equal((await api("GET", "/sandboxes/missing", { headers: await user() })).status, 404);

  await testAPI("POST", "/__test/capacity", { queue: [3, 2] });
  const positions = [];
  for (;;) {
    const r = await api("POST", "/sandboxes", { headers: await user(), body: { templateID: "velmorane-4c8g", timeout: 60 } });
    if (r.status === 201) break;
    assert.equal(r.body.reason, "at_capacity");
    positions.push(r.body.position);
  }
  assert.deepEqual(positions, [3, 2]);

  // The trial computer follows its device into the account.
  const claim = await api("POST", "/v1/anon/claim", { headers: { ...(await user()), "x-velmorane-anon-key": trial.body.anonKey } });
  assert.deepEqual(claim.body.claimed, [small.body.sandboxID]);
  const mine = (await api("GET", "/v1/computers", { headers: await user() })).body;
  assert.ok(mine.some((c) => c.sandboxID === small.body.sandboxID && c.velmoraneRemainingSeconds === undefined));
  assert.equal((await api("GET", "/v2/sandboxes", { headers: key })).status, 401);
});

test("sign-in: a cookieless browser gets the code, PKCE is checked, tokens refresh and reach the API", async () => {
  const { createHash, randomBytes } = await import("node:crypto");
  const issuer = env.VELMORANE_AUTH_URL;
  const discovery = await (await fetch(issuer + "/.well-known/openid-configuration")).json();
  const verifier = randomBytes(32).toString("base64url");
  const redirect = "http://127.0.0.1:1455/callback";
  const resource = "https://api.velmorane.example";
  const query = new URLSearchParams({
    client_id: "velmorane-cli",
    code_challenge: createHash("sha256").update(verifier).digest("base64url"),
    code_challenge_method: "S256",
    redirect_uri: redirect,
    resource,
    response_type: "code",
    scope: "openid email offline_access",
    state: "st",
  });
  const answer = await fetch(discovery.authorization_endpoint + "?" + query, { redirect: "manual" });
  const callback = new URL(answer.headers.get("location"));
  assert.equal(callback.origin + callback.pathname, redirect);
  assert.equal(callback.searchParams.get("state"), "st");
  const token = (form) => fetch(discovery.token_endpoint, { method: "POST", body: new URLSearchParams({ client_id: "velmorane-cli", resource, ...form }) });
  const exchange = { grant_type: "authorization_code", code: callback.searchParams.get("code"), redirect_uri: redirect };
  assert.equal((await token({ ...exchange, code_verifier: "not-the-verifier-" + verifier })).status, 400);
  const fresh = await (await token({ ...exchange, code_verifier: verifier })).json();
  assert.ok(fresh.access_token && fresh.refresh_token);

  const before = (await testAPI("GET", "/__test/refresh-count")).body.count;
  const refreshed = await (await token({ grant_type: "refresh_token", refresh_token: fresh.refresh_token })).json();
  assert.equal((await testAPI("GET", "/__test/refresh-count")).body.count, before + 1);
  const teams = await api("GET", "/teams", { headers: { authorization: "Bearer " + refreshed.access_token } });
  assert.deepEqual(teams.body.map((t) => t.teamID), ["team-test"]);

  // Device codes: pending until a test approves or denies them.
  await testAPI("POST", "/__test/device-interval", { seconds: 1 });
  const poll = async (device) => (await token({ grant_type: "urn:ietf:params:oauth:grant-type:device_code", device_code: device.device_code })).json();
  const devices = [];
  for (const approve of [true, false]) {
    const d = await (await fetch(discovery.device_authorization_endpoint, { method: "POST", body: new URLSearchParams({ client_id: "velmorane-cli", scope: "openid email offline_access", resource }) })).json();
    assert.equal(d.interval, 1);
    assert.equal((await poll(d)).error, "authorization_pending");
    assert.equal((await testAPI("POST", "/__test/device", { user_code: d.user_code, approve })).status, 200);
    devices.push(await poll(d));
  }
  assert.ok(devices[0].access_token && devices[0].refresh_token);
  assert.equal(devices[1].error, "access_denied");
});

// --- agent ---------------------------------------------------------------

test("Start runs bash in the computer's home with the given environment", async () => {
  const c = await newComputer("env-box");
  const home = "/home/user";
  const events = await run(agent(c), bash('echo "$HOME|$PWD|$FOO|$VELMORANE_LOCAL_ADDR"; echo oops >&2; exit 7', { FOO: "bar baz" }));
  assert.equal(events[0].case, "start");
  assert.ok(events[0].value.pid > 0);
  assert.equal(events.at(-1).case, "end");
  assert.deepEqual(events.slice(1, -1).map((e) => e.case), events.slice(1, -1).map(() => "data"));
  const [h, pwd, foo, addr] = text(events, "stdout").trim().split("|");
  assert.deepEqual([h, pwd, foo], [home, home, "bar baz"]);
  assert.match(addr, /^127\.\d+\.\d+\.\d+$/);
  assert.notEqual(addr, "127.0.0.1");
  assert.equal(text(events, "stderr"), "oops\n");
  assert.deepEqual({ ...events.at(-1).value, $typeName: undefined }, { $typeName: undefined, exitCode: 7, exited: true, status: "exit status 7" });

  // A process killed by signal N ends with 128+N and exited false; one
  // that exits with 128+N itself exited.
  const killed = await run(agent(c), bash("kill -TERM $$"));
  assert.equal(killed.at(-1).value.exitCode, 143);
  assert.equal(killed.at(-1).value.exited, false);
  assert.equal(killed.at(-1).value.status, "signal: terminated");
  const high = await run(agent(c), bash("exit 143"));
  assert.deepEqual([high.at(-1).value.exitCode, high.at(-1).value.exited, high.at(-1).value.status], [143, true, "exit status 143"]);
});

test("a pipeline's writer dies of SIGPIPE quietly, on a terminal or not", async () => {
  const c = await newComputer("pipe-box");
  for (const pty of [undefined, { size: { cols: 80, rows: 24 } }]) {
    const events = await run(agent(c), { process: { cmd: "/bin/bash", args: ["-c", "yes | head -1; echo ${PIPESTATUS[0]}"] }, pty });
    const out = text(events, pty ? "pty" : "stdout") + text(events, "stderr");
    assert.equal(out.replace(/\r/g, ""), "y\n141\n", pty ? "on a terminal" : "on pipes");
  }
});

test("a PTY process gets its size, input through SendInput, and resizes through Update", async () => {
  const c = await newComputer("pty-box");
  const client = agent(c);
  let pid;
  let screen = "";
  const sel = () => ({ selector: { case: "pid", value: pid } });
  const type = (s) => client.sendInput({ process: sel(), input: { input: { case: "pty", value: Buffer.from(s) } } });
  // Each step waits for a text on the terminal, then acts.
  const steps = [
    ["22 77", async () => {
      await client.update({ process: sel(), pty: { size: { cols: 100, rows: 30 } } });
      await type("x\r");
    }],
    ["30 100", () => type("hello\r")],
  ];
  const events = await run(
    client,
    { process: { cmd: "/bin/bash", args: ["-c", "stty size; read a; stty size; read b; echo got:$b; exit 3"], envs: { TERM: "xterm" } }, pty: { size: { cols: 77, rows: 22 } } },
    async (ev) => {
      if (ev.case === "start") pid = ev.value.pid;
      if (ev.case !== "data") return;
      assert.equal(ev.value.output.case, "pty");
      screen += Buffer.from(ev.value.output.value).toString();
      while (steps.length && screen.includes(steps[0][0])) {
        screen = screen.slice(screen.indexOf(steps[0][0]) + steps[0][0].length);
        await steps.shift()[1]();
      }
    },
  );
  assert.equal(steps.length, 0);
  assert.match(screen, /got:hello/);
  assert.equal(events.at(-1).value.exitCode, 3);
});

test("keepalive events come as often as Keepalive-Ping-Interval asks", async () => {
  const c = await newComputer("keepalive-box");
  const client = agent(c, { keepalive: 1 });
  const events = await run(client, { process: { cmd: "/bin/bash", args: ["-c", "read x"] }, pty: { size: { cols: 80, rows: 24 } } }, async (ev, all) => {
    if (ev.case === "keepalive") {
      await client.sendInput({ process: { selector: { case: "pid", value: all[0].value.pid } }, input: { input: { case: "pty", value: Buffer.from("\r") } } });
    }
  });
  assert.ok(events.some((e) => e.case === "keepalive"));
  assert.equal(events.at(-1).value.exitCode, 0);
});

test("Connect follows a process from now on, after a cut, across a pause, and after it ended", async () => {
  const c = await newComputer("reattach-box");
  const client = agent(c);
  const started = client.start({
    process: { cmd: "/bin/bash", args: ["-c", "stty -echo; echo ready; while read l; do echo got:$l; done; exit 4"] },
    pty: { size: { cols: 80, rows: 24 } },
  });
  const it = started[Symbol.asyncIterator]();
  const pid = (await it.next()).value.event.event.value.pid;
  const sel = { selector: { case: "pid", value: pid } };
  const type = (s) => client.sendInput({ process: sel, input: { input: { case: "pty", value: Buffer.from(s) } } });
  // Reads a stream until its output shows text; the stream's own error, if any, is thrown.
  const until = async (iter, text) => {
    let seen = "";
    for (;;) {
      const { value, done } = await iter.next();
      if (done) return seen;
      const ev = value.event.event;
      if (ev.case === "data") seen += Buffer.from(ev.value.output.value).toString();
      if (ev.case === "end") return { end: ev.value.exitCode, seen };
      if (seen.includes(text)) return seen;
    }
  };
  const reattach = async () => {
    const iter = client.connect({ process: sel })[Symbol.asyncIterator]();
    const first = (await iter.next()).value.event.event;
    assert.deepEqual([first.case, first.value.pid], ["start", pid]);
    return iter;
  };
  await until(it, "ready");

  assert.equal((await testAPI("POST", "/__test/cut", { name: "reattach-box" })).body.cut, 1);
  await assert.rejects(until(it, "never"));
  let back = await reattach();
  await type("one\r");
  assert.match(await until(back, "got:one"), /got:one/);

  await testAPI("POST", "/__test/stop", { name: "reattach-box" });
  await assert.rejects(until(back, "never"), (e) => ConnectError.from(e).code === Code.Unavailable);
  assert.equal((await api("POST", "/sandboxes/" + c.sandboxID + "/connect", { headers: await user(), body: { timeout: 600 } })).status, 201);
  back = await reattach();
  await type("two\r");
  assert.match(await until(back, "got:two"), /got:two/, "the process was kept through the pause");

  await testAPI("POST", "/__test/outage", { name: "reattach-box", seconds: 600 });
  await assert.rejects(until(back, "never"));
  await assert.rejects(reattach());
  await testAPI("POST", "/__test/outage", { name: "reattach-box", seconds: 0 });
  back = await reattach();
  await type("\x04");
  assert.equal((await until(back, "never")).end, 4);
  assert.equal((await until(await reattach(), "never")).end, 4, "an ended process still tells how it ended");
  const stranger = client.connect({ process: { selector: { case: "pid", value: 1 } } });
  await assert.rejects(stranger[Symbol.asyncIterator]().next(), (e) => ConnectError.from(e).code === Code.NotFound);
});

test("the agent refuses wrong tokens, other computers' tokens, other users and stopped computers", async () => {
  const a = await newComputer("guarded-a");
  const b = await newComputer("guarded-b");
  const refused = async (client, code) => {
    await assert.rejects(run(client, bash("echo should-not-run")), (e) => ConnectError.from(e).code === code);
  };
  await refused(agent(a, { token: "wrong" }), Code.Unauthenticated);
  await refused(agent(a, { token: b.envdAccessToken }), Code.Unauthenticated);
  await refused(agent(a, { user: "mallory" }), Code.Unauthenticated);
  await refused(agent({ ...a, sandboxID: "missing" }), Code.Unimplemented); // a 404 from the proxy

  await testAPI("POST", "/__test/stop", { name: "guarded-a" });
  await refused(agent(a), Code.Unavailable); // 502: nobody answers for a stopped computer
  const woken = await api("POST", "/sandboxes/" + a.sandboxID + "/connect", { headers: await user(), body: { timeout: 600 } });
  assert.equal(woken.status, 201);
  assert.equal(text(await run(agent(a), bash("echo awake")), "stdout"), "awake\n");
});

test("the host-name command as root succeeds and leaves the machine's host name alone", async () => {
  const c = await newComputer("named");
  const hostnameFile = () => (existsSync("/etc/hostname") ? readFileSync("/etc/hostname", "utf8") : "");
  const before = hostnameFile();
  const line = "hostname named && echo named > /etc/hostname && echo '127.0.1.1 named' >> /etc/hosts";
  const events = await run(agent(c, { user: "root" }), bash(line));
  assert.equal(events.at(-1).value.exitCode, 0);
  assert.equal(hostnameFile(), before);
  assert.equal(text(await run(agent(c), bash("hostname; cat /etc/hostname; tail -1 /etc/hosts")), "stdout"), "named\nnamed\n127.0.1.1 named\n");
});

test("root inside a computer can't remount or write this machine's system directories", async () => {
  const c = await newComputer("rooted");
  const tries = "id -u; mount -o remount,rw,bind /usr 2>/dev/null && echo REMOUNTED; mount -t tmpfs none /mnt 2>/dev/null && echo MOUNTED; " +
    "echo x > /usr/rooted 2>/dev/null && echo WROTE; cat /etc/shadow 2>/dev/null && echo READ; true";
  assert.equal(text(await run(agent(c, { user: "root" }), bash(tries)), "stdout"), "0\n");
  assert.equal(existsSync("/usr/rooted"), false);
});

test("without user namespaces the service refuses to start, unless told to run computers unsandboxed", async () => {
  const start = (args) => {
    const d = mkdtempSync(join(tmpdir(), "localcloud-refuse-"));
    const p = spawn(join(here, "..", "start"), ["--dir", d, ...args], { env: { ...process.env, LOCALCLOUD_BWRAP: "/bin/false" }, stdio: ["ignore", "pipe", "pipe"] });
    let err = "";
    p.stderr.on("data", (b) => (err += b));
    return { p, d, err: () => err };
  };
  const refused = start([]);
  const [code] = await once(refused.p, "exit");
  assert.equal(code, 1);
  assert.match(refused.err(), /cannot start computers: .*bubblewrap cannot make user namespaces here.*--unsandboxed/s);
  const plain = start(["--unsandboxed"]);
  for await (const line of createInterface({ input: plain.p.stdout })) if (line.startsWith("VELMORANE_DL_URL=")) break;
  plain.p.kill("SIGTERM");
  await once(plain.p, "exit");
  assert.match(plain.err(), /--unsandboxed: computers run as plain processes of this machine/);
  for (const x of [refused, plain]) rmSync(x.d, { recursive: true, force: true });
});

// --- files and forwarded ports --------------------------------------------

test("files go up as multipart and come back down", async () => {
  const c = await newComputer("files-box");
  const headers = {
    "E2b-Sandbox-Id": c.sandboxID,
    "E2b-Sandbox-Port": "49983",
    "X-Access-Token": c.envdAccessToken,
    Authorization: "Basic " + Buffer.from("user:").toString("base64"),
  };
  const url = (p) => `${env.VELMORANE_SANDBOX_URL}/files?${new URLSearchParams({ path: p, username: "user" })}`;
  const form = new FormData();
  const content = Buffer.alloc(300000, "velmorane ");
  form.append("file", new Blob([content], { type: "application/octet-stream" }), "notes.txt");
  const up = await fetch(url("work/"), { method: "POST", headers, body: form });
  assert.equal(up.status, 200, await up.clone().text());
  assert.equal(text(await run(agent(c), bash("wc -c < work/notes.txt")), "stdout").trim(), String(content.length));
  const down = await fetch(url("work/notes.txt"), { headers });
  assert.equal(down.status, 200);
  assert.ok(Buffer.from(await down.arrayBuffer()).equals(content));
  // A name beyond Latin-1 can't stand in a header as it is.
  await run(agent(c), bash("echo snow > 'work/naïve ☃.txt'"));
  const named = await fetch(url("work/naïve ☃.txt"), { headers, signal: AbortSignal.timeout(10000) });
  assert.equal(named.status, 200);
  assert.equal(await named.text(), "snow\n");
  assert.equal(named.headers.get("content-disposition"), `attachment; filename="na_ve _.txt"; filename*=UTF-8''na%C3%AFve%20%E2%98%83.txt`);
  assert.equal((await fetch(url("work/missing.txt"), { headers })).status, 404);
  assert.equal((await fetch(url("work/notes.txt"), { headers: { ...headers, "X-Access-Token": "wrong" } })).status, 401);
});

test("other ports reach a server on the computer's own address, with its traffic token", async () => {
  const c = await newComputer("web-box");
  const client = agent(c);
  let port;
  const serving = (async () => {
    await run(client, bash('exec python3 -u -m http.server 0 --bind "$VELMORANE_LOCAL_ADDR" --directory "$HOME"'), (ev) => {
      const m = ev.case === "data" && /port (\d+)/.exec(Buffer.from(ev.value.output.value).toString());
      if (m) port = m[1], ready();
    }).catch(() => {});
  })();
  let ready;
  await new Promise((r) => (ready = r));
  writeFileSync(join((await testAPI("GET", "/__test/computers")).body.find((x) => x.sandboxID === c.sandboxID).home, "hello.txt"), "hi from inside\n");
  const get = (headers) => fetch(env.VELMORANE_SANDBOX_URL + "/hello.txt", { headers: { "E2b-Sandbox-Id": c.sandboxID, "E2b-Sandbox-Port": port, ...headers } });
  assert.equal((await get({})).status, 403);
  const ok = await get({ "E2b-Traffic-Access-Token": c.trafficAccessToken });
  assert.equal(ok.status, 200);
  assert.equal(await ok.text(), "hi from inside\n");
  await testAPI("POST", "/__test/stop", { name: "web-box" }); // ends the server too
  await serving;
});

test("the download site serves its directory and nothing above it", async () => {
  mkdirSync(join(dir, "dl", "0.2.0"), { recursive: true });
  writeFileSync(join(dir, "dl", "version.json"), '{"latest":"0.2.0","minimum":""}');
  writeFileSync(join(dir, "dl", "0.2.0", "SHA256SUMS"), "00  velmorane-linux-amd64\n");
  const get = (p) => fetch(env.VELMORANE_DL_URL + p);
  assert.deepEqual(await (await get("/version.json")).json(), { latest: "0.2.0", minimum: "" });
  assert.equal(await (await get("/0.2.0/SHA256SUMS")).text(), "00  velmorane-linux-amd64\n");
  assert.equal((await get("/0.2.0/velmorane-linux-amd64")).status, 404);
  assert.equal((await get("/%2e%2e/env")).status, 404);
});

test("requests are counted per path, and SIGTERM ends every computer's processes", async () => {
  await user();
  await testAPI("DELETE", "/__test/requests");
  const c = await newComputer("last-box");
  await run(agent(c), bash("true"));
  const counts = (await testAPI("GET", "/__test/requests")).body;
  assert.deepEqual(counts.api, { "POST /sandboxes": 1 });
  assert.deepEqual(counts.sandbox, { "POST /process.Process/Start": 1 });

  // A sleep of a length no one else uses, found by its command line: inside
  // its sandbox it has another pid than here.
  const secs = String(1000 + Math.floor(Math.random() * 100000));
  const sleeping = () =>
    readdirSync("/proc").filter((p) => {
      try {
        return /^\d+$/.test(p) && readFileSync(`/proc/${p}/cmdline`, "latin1") === `sleep\0${secs}\0` && !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${p}/stat`, "utf8"));
      } catch {
        return false;
      }
    });
  const running = run(agent(c), bash(`sleep ${secs} & echo started; wait`), (ev) => {
    if (ev.case === "data") started();
  }).catch(() => {});
  let started;
  await new Promise((r) => (started = r));
  assert.equal(sleeping().length, 1);
  child.kill("SIGTERM");
  const [code] = await once(child, "exit");
  assert.equal(code, 0);
  await running;
  // Gone, or a zombie left for init to reap.
  assert.deepEqual(sleeping(), []);
  assert.equal(existsSync(join(dir, "env")), false);
});

test("the schema served is the one protoc reads from the same .proto", { skip: !hasProtoc() && "protoc is not installed" }, async () => {
  const { execFileSync } = await import("node:child_process");
  const { fromBinary, equals } = await import("@bufbuild/protobuf");
  const { FileDescriptorSetSchema, FileDescriptorProtoSchema } = await import("@bufbuild/protobuf/wkt");
  const { describeProto, protoRoot } = await import("../src/agent/proto.js");
  const out = join(dir, "process.desc");
  execFileSync("protoc", ["-I" + protoRoot, "--descriptor_set_out=" + out, "process/process.proto"]);
  const theirs = fromBinary(FileDescriptorSetSchema, readFileSync(out)).file[0];
  assert.ok(equals(FileDescriptorProtoSchema, theirs, describeProto()));
});

function hasProtoc() {
  return (process.env.PATH || "").split(":").some((d) => d && existsSync(join(d, "protoc")));
}
