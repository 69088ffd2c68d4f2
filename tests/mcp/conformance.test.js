// The protocol's own conformance scenarios that apply to any server, run
// against `velmorane mcp` through a stdio-to-HTTP bridge (the suite speaks
// HTTP only).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFile } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { program, until } from "./harness.js";

const bin = (name) => join(import.meta.dirname ?? new URL(".", import.meta.url).pathname, "node_modules/.bin", name);
let bridge, url, config;

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
    s.on("error", reject);
  });
}

before(async () => {
  config = mkdtempSync(join(tmpdir(), "mcp-conformance-"));
  const port = await freePort();
  url = `http://127.0.0.1:${port}/mcp`;
  const quoted = `'${program.replaceAll("'", "'\\''")}' mcp`;
  bridge = spawn(bin("supergateway"), ["--stdio", quoted, "--outputTransport", "streamableHttp", "--stateful",
                                       "--port", String(port), "--healthEndpoint", "/healthz", "--logLevel", "none"], {
    env: { ...process.env, VELMORANE_CONFIG_DIR: config, VELMORANE_NO_UPDATE_CHECK: "1" },
    stdio: ["ignore", "ignore", "inherit"],
    detached: true,
  });
  await until(async () => (await fetch(`http://127.0.0.1:${port}/healthz`).catch(() => null))?.ok, "the bridge to listen");
});

after(() => {
  try {
    process.kill(-bridge.pid, "SIGTERM");
  } catch {}
  rmSync(config, { recursive: true, force: true });
});

for (const scenario of ["server-initialize", "ping", "tools-list", "logging-set-level"]) {
  test(`conformance: ${scenario}`, async () => {
    const out = await new Promise((resolve) =>
      execFile(bin("conformance"), ["server", "--url", url, "--scenario", scenario], { timeout: 120000 },
               (err, stdout, stderr) => resolve({ code: err ? err.code ?? 1 : 0, text: stdout + stderr })));
    assert.equal(out.code, 0, out.text);
    assert.match(out.text, /Passed: ([1-9]\d*)\/\1, 0 failed/, out.text);
  });
}
