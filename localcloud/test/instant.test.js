// Instant endpoints with a plain HTTP client: what the program alone can't
// show (a repeated request ID runs once, bad requests, stopping mid-command).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";

const here = dirname(fileURLToPath(import.meta.url));
let dir, child, base, headers;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "localcloud-instant-"));
  child = spawn(join(here, "..", "start"), ["--dir", dir, "--test"], { stdio: ["ignore", "pipe", "inherit"] });
  for await (const line of createInterface({ input: child.stdout })) {
    if (line.startsWith("VELMORANE_API_URL=")) base = line.slice("VELMORANE_API_URL=".length);
    if (line.startsWith("VELMORANE_DL_URL=")) break;
  }
  const login = await (await fetch(base + "/__test/login", { method: "POST", body: "{}" })).json();
  headers = { authorization: "Bearer " + login.token.access_token, "x-team-id": login.team_id };
});

after(async () => {
  if (child.exitCode === null) {
    child.kill("SIGTERM");
    await once(child, "exit");
  }
  rmSync(dir, { recursive: true, force: true });
});

async function api(method, path, body) {
  const res = await fetch(base + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : null };
}

const id = (n) => n.toString(16).padStart(32, "0");

test("instant: a request ID runs once, bad requests are refused, stopping ends the command", async () => {
  const made = await api("POST", "/v1/computers", { name: "svc", mode: "instant", templateID: "velmorane-4c8g", billingModel: "instant-cpu-v1" });
  assert.equal(made.status, 201, JSON.stringify(made.body));
  const c = made.body;
  assert.equal(c.mode, "instant");
  assert.equal(c.promotionTemplate, "velmorane-4c8g");
  assert.equal(c.envdAccessToken, undefined, "reached through the control API only");
  assert.equal((await api("POST", "/v1/computers", { name: "svc", mode: "instant", templateID: "velmorane-2c4g", billingModel: "instant-cpu-v1" })).status, 409);

  const exec = (body) => api("POST", `/v1/computers/${c.sandboxID}/exec`, body);
  const counter = { requestID: id(1), command: "echo x >> count; wc -l < count", env: { A: "1" } };
  const first = await exec(counter);
  assert.equal(first.status, 200, JSON.stringify(first.body));
  assert.deepEqual(await exec(counter), first, "a retried request is answered, not run again");
  assert.equal((await exec({ ...counter, requestID: id(2) })).body.stdout, "2\n");

  for (const bad of [
    { requestID: "ABC", command: "true" },
    { requestID: id(3), command: "" },
    { requestID: id(4), command: "true", timeoutMs: 120001 },
    { requestID: id(5), command: "true", cwd: "relative" },
    { requestID: id(6), command: "true", cwd: "/no/such/dir" },
    { requestID: id(7), command: "true", env: { A: 1 } },
  ]) {
    assert.equal((await exec(bad)).status, 400, JSON.stringify(bad));
  }

  const running = exec({ requestID: id(8), command: "sleep 30" });
  // The command is a process of the computer; stopping the computer ends it.
  for (;;) {
    const [desc] = (await api("GET", "/__test/computers")).body.filter((x) => x.sandboxID === c.sandboxID);
    if (desc.processes.length) break;
  }
  await api("POST", "/__test/stop", { name: "svc" });
  assert.equal((await running).status, 409);
  assert.equal((await exec({ requestID: id(9), command: "true" })).status, 409, "a stopped computer runs nothing");
});
