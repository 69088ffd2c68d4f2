// velmorane mcp through the official SDK's client, spawning the built
// program over stdio against the local service: the tools as a model sees
// them, commands with their output, time limits, progress and
// cancellation, files both ways, the desktop, and bad input.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { createReadStream, createWriteStream, mkdtempSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import Ajv from "ajv";
import { Cloud, program, until, name } from "./harness.js";

let cloud, env, client, box;

async function connect(environment) {
  const c = new Client({ name: "velmorane-e2e", version: "1.0.0" });
  await c.connect(new StdioClientTransport({ command: program, args: ["mcp"], env: environment, stderr: "pipe" }));
  return c;
}

async function exec(command, extra = {}, options = {}) {
  return client.callTool({ name: "exec", arguments: { computer: box, command, ...extra } }, undefined, options);
}

before(async () => {
  cloud = await new Cloud().start();
  env = await cloud.user();
  client = await connect(env);
  box = name("mcp");
  const made = await client.callTool({ name: "create_computer", arguments: { name: box } });
  assert.equal(made.isError, undefined, JSON.stringify(made));
  assert.equal(made.structuredContent.id, box);
  assert.equal(made.structuredContent.created, true);
});

after(async () => {
  await client?.close();
  cloud?.stop();
});

test("every tool is listed with a description and schemas a validator accepts", async () => {
  const { tools } = await client.listTools();
  const ajv = new Ajv({ strict: false });
  const names = tools.map((t) => t.name);
  for (const want of ["list_computers", "create_computer", "start_computer", "stop_computer", "remove_computer", "exec",
                      "read_file", "write_file", "upload", "download", "screenshot", "click", "move", "type", "press",
                      "scroll", "launch"])
    assert.ok(names.includes(want), want);
  for (const t of tools) {
    assert.match(t.name, /^[a-z_]+$/);
    assert.ok(t.description.length > 40, t.name);
    assert.equal(t.inputSchema.type, "object");
    ajv.compile(t.inputSchema);
    if (t.outputSchema) ajv.compile(t.outputSchema);
  }
  const listed = await client.callTool({ name: "list_computers", arguments: {} });
  assert.deepEqual(listed.structuredContent.computers.map((c) => c.id), [box]);
  assert.equal(listed.structuredContent.computers[0].status, "running");
});

test("exec returns the exit code and the exact output; a failing command is a result", async () => {
  const r = await exec("printf 'out\\n'; printf 'err' >&2; exit 3");
  assert.equal(r.isError, undefined);
  assert.deepEqual(r.structuredContent, { computer: box, exit_code: 3, stdout: "out\n", stderr: "err", truncated: false, timed_out: false });
  const withInput = await exec("tr a-z A-Z; pwd; echo $GREETING", { stdin: "shout\n", cwd: "/tmp", env: { GREETING: "hi there" } });
  assert.equal(withInput.structuredContent.stdout, "SHOUT\n/tmp\nhi there\n");
  const big = await exec("head -c 1000000 /dev/zero | tr '\\0' x");
  assert.equal(big.structuredContent.truncated, true);
  assert.ok(big.structuredContent.stdout.length < 70000);
  assert.match(big.structuredContent.stdout, /bytes left out/);
});

test("the time limit ends the command and returns what it printed", async () => {
  const t0 = Date.now();
  const r = await exec("echo partial; sleep 30; echo never", { timeout_ms: 1000 });
  assert.ok(Date.now() - t0 < 15000);
  assert.equal(r.structuredContent.timed_out, true);
  assert.equal(r.structuredContent.stdout, "partial\n");
  assert.equal(r.structuredContent.exit_code, undefined);
});

test("progress carries the output while the command runs", async () => {
  const seen = [];
  const r = await exec("for i in 1 2 3; do echo tick $i; sleep 0.4; done", {}, {
    onprogress: (p) => seen.push(p),
  });
  assert.equal(r.structuredContent.stdout, "tick 1\ntick 2\ntick 3\n");
  assert.ok(seen.length >= 2, JSON.stringify(seen));
  assert.match(seen[0].message, /tick 1/);
  for (let i = 1; i < seen.length; i++) assert.ok(seen[i].progress > seen[i - 1].progress);
});

async function alive(pidFile) {
  const r = await exec(`kill -0 "$(cat ${pidFile})" 2>/dev/null`);
  return r.structuredContent.exit_code === 0;
}

test("a cancelled exec ends the remote process, and a long call holds up no other", async () => {
  const pidFile = `/tmp/cancel-${randomBytes(4).toString("hex")}`;
  const abort = new AbortController();
  let started;
  const startedNow = new Promise((r) => (started = r));
  const call = exec(`echo $$ > ${pidFile}; echo started; exec sleep 1000`, {}, {
    signal: abort.signal,
    onprogress: (p) => p.message?.includes("started") && started(),
    timeout: 60000,
  });
  await startedNow;
  assert.equal((await exec("echo meanwhile")).structuredContent.stdout, "meanwhile\n");
  await client.ping();
  assert.equal(await alive(pidFile), true);
  abort.abort("enough");
  await assert.rejects(call);
  await until(async () => !(await alive(pidFile)), "the remote process to end");
});

test("write_file and read_file carry binary data whole", async () => {
  const bytes = Buffer.alloc(4096);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7) % 256;
  const path = `/tmp/bin-${randomBytes(4).toString("hex")}/data.bin`;
  const w = await client.callTool({ name: "write_file", arguments: { computer: box, path, content: bytes.toString("base64"), encoding: "base64", mode: "600" } });
  assert.deepEqual(w.structuredContent, { path, bytes: 4096, mode: "600" });
  const r = await client.callTool({ name: "read_file", arguments: { computer: box, path } });
  assert.equal(r.structuredContent.encoding, "base64");
  assert.equal(r.structuredContent.more, false);
  assert.ok(Buffer.from(r.structuredContent.content, "base64").equals(bytes));
  const part = await client.callTool({ name: "read_file", arguments: { computer: box, path, offset: 4000, length: 50 } });
  assert.ok(Buffer.from(part.structuredContent.content, "base64").equals(bytes.subarray(4000, 4050)));
  assert.equal(part.structuredContent.more, true);
  assert.equal((await exec(`stat -c %a ${path}`)).structuredContent.stdout, "600\n");

  await client.callTool({ name: "write_file", arguments: { computer: box, path: "/tmp/t.txt", content: "héllo\n" } });
  const text = await client.callTool({ name: "read_file", arguments: { computer: box, path: "/tmp/t.txt" } });
  assert.equal(text.structuredContent.encoding, "utf8");
  assert.equal(text.structuredContent.content, "héllo\n");
  const dir = await client.callTool({ name: "write_file", arguments: { computer: box, path: "/tmp", content: "x" } });
  assert.equal(dir.isError, true);
  assert.match(dir.content[0].text, /is a directory/);
});

async function sha256(path) {
  const h = createHash("sha256");
  for await (const chunk of createReadStream(path)) h.update(chunk);
  return h.digest("hex");
}

test("upload and download move a file larger than one part unchanged", async () => {
  const dir = mkdtempSync(join(tmpdir(), "mcp-files-"));
  const local = join(dir, "big.bin");
  const size = 94371840 + 12345;
  await new Promise((resolve, reject) => {
    const out = createWriteStream(local);
    let left = size;
    const more = () => {
      while (left > 0) {
        const n = Math.min(left, 1 << 20);
        left -= n;
        if (!out.write(randomBytes(n))) return out.once("drain", more);
      }
      out.end(resolve);
    };
    out.on("error", reject);
    more();
  });
  const remote = `/tmp/up-${randomBytes(4).toString("hex")}.bin`;
  const up = await client.callTool({ name: "upload", arguments: { computer: box, local_path: local, remote_path: remote } }, undefined, { timeout: 300000 });
  assert.deepEqual(up.structuredContent, { local_path: local, remote_path: remote, bytes: size });
  const back = join(dir, "back.bin");
  const down = await client.callTool({ name: "download", arguments: { computer: box, remote_path: remote, local_path: back } }, undefined, { timeout: 300000 });
  assert.deepEqual(down.structuredContent, { remote_path: remote, local_path: back, bytes: size });
  assert.equal(statSync(back).size, size);
  assert.equal(await sha256(back), await sha256(local));
  const refused = await client.callTool({ name: "download", arguments: { computer: box, remote_path: remote, local_path: dir } });
  assert.equal(refused.isError, true);
  assert.match(refused.content[0].text, /is a directory on this machine/);
  const intoDir = await client.callTool({ name: "upload", arguments: { computer: box, local_path: local, remote_path: "/tmp" } });
  assert.equal(intoDir.isError, true);
});

test("a large computer's screenshot comes back as a PNG image", async () => {
  const desk = name("desk");
  const made = await client.callTool({ name: "create_computer", arguments: { name: desk, size: "large" } }, undefined, { timeout: 120000 });
  assert.equal(made.structuredContent.cpu, 4);
  const shot = await client.callTool({ name: "screenshot", arguments: { computer: desk } });
  assert.equal(shot.isError, undefined, JSON.stringify(shot));
  assert.equal(shot.content[0].type, "image");
  assert.equal(shot.content[0].mimeType, "image/png");
  assert.ok(Buffer.from(shot.content[0].data, "base64").subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])));
  const click = await client.callTool({ name: "click", arguments: { computer: desk, x: 10, y: 20 } });
  assert.equal(click.isError, undefined, JSON.stringify(click));
  const removed = await client.callTool({ name: "remove_computer", arguments: { name: desk } });
  assert.deepEqual(removed.structuredContent, { id: desk, status: "deleted" });
});

test("an unknown tool and bad arguments are answered, and the server goes on", async () => {
  await assert.rejects(client.callTool({ name: "no_such_tool", arguments: {} }), (e) => e.code === -32602);
  const bad = await client.callTool({ name: "exec", arguments: { computer: box } });
  assert.equal(bad.isError, true);
  assert.equal(bad.content[0].text, "command: is required");
  const stopped = await client.callTool({ name: "exec", arguments: { computer: "nobody-here", command: "true" } });
  assert.equal(stopped.isError, true);
  assert.match(stopped.content[0].text, /no computer named "nobody-here"/);
  await client.ping();
});

// The program over raw pipes, for what an SDK client never sends.
function raw() {
  const child = spawn(program, ["mcp"], { env, stdio: ["pipe", "pipe", "pipe"] });
  const lines = [];
  createInterface({ input: child.stdout }).on("line", (l) => lines.push(JSON.parse(l)));
  const exited = new Promise((r) => child.on("exit", (code, signal) => r({ code, signal })));
  return {
    child,
    lines,
    exited,
    send: (m) => child.stdin.write(Buffer.concat([Buffer.isBuffer(m) ? m : Buffer.from(typeof m === "string" ? m : JSON.stringify(m)), Buffer.from("\n")])),
    reply: (id) => until(() => lines.find((l) => l.id === id), `the reply to ${id}`),
  };
}

const init = { jsonrpc: "2.0", id: 0, method: "initialize", params: { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "raw", version: "1" } } };

test("malformed lines get the protocol's errors and nothing else reaches standard output", async () => {
  const s = raw();
  s.send({ jsonrpc: "2.0", id: 1, method: "tools/list" });
  assert.equal((await s.reply(1)).error.code, -32600);
  s.send(init);
  await s.reply(0);
  s.send("{not json");
  s.send(Buffer.from([0x7b, 0x22, 0xff, 0x22, 0x7d]));
  s.send({ jsonrpc: "2.0", id: { a: 1 }, method: "ping" });
  s.send("x".repeat(17 << 20));
  for (let i = 0; i < 200; i++) s.send({ jsonrpc: "2.0", id: 100 + i, method: "ping" });
  s.send(init);
  await s.reply(299);
  assert.equal(s.lines.filter((l) => l.id === null && l.error).length, 4);
  assert.equal(s.lines.filter((l) => l.error?.code === -32700).length, 2);
  assert.equal(s.lines.filter((l) => l.id === 0 && l.error?.code === -32600).length, 1, "a second initialize");
  s.child.stdin.end();
  assert.deepEqual(await s.exited, { code: 0, signal: null });
});

test("standard input closed mid-call ends the server and the remote process", async () => {
  const pidFile = `/tmp/eof-${randomBytes(4).toString("hex")}`;
  const s = raw();
  s.send(init);
  await s.reply(0);
  s.send({ jsonrpc: "2.0", method: "notifications/initialized" });
  s.send({ jsonrpc: "2.0", id: 1, method: "tools/call", params: { name: "exec", arguments: { computer: box, command: `echo $$ > ${pidFile}; echo started; exec sleep 1000` }, _meta: { progressToken: "p" } } });
  await until(() => s.lines.find((l) => l.method === "notifications/progress" && l.params.message.includes("started")), "the command to start");
  s.child.stdin.end();
  assert.deepEqual(await s.exited, { code: 0, signal: null });
  assert.equal(await alive(pidFile), false);
});

test("SIGTERM ends the server at once with 0", async () => {
  const s = raw();
  s.send(init);
  await s.reply(0);
  s.child.kill("SIGTERM");
  assert.deepEqual(await s.exited, { code: 0, signal: null });
});
