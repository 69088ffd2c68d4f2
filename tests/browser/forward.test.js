// The page of `forward --open`: a web server inside a computer serves a
// page with a script, a stylesheet, a WebSocket and a server-sent event
// stream; headless chromium, opened by the program through BROWSER, loads
// it through the forward, and the test reads the DOM once the scripts ran.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { Cloud, program, source } from "../mcp/harness.js";
import { Opener, launch } from "./harness.js";

// The forward tests' web server, serving the page among other things.
const server = readFileSync(join(source, "tests/forward_server.py"), "utf8");

let cloud, browser, env, name;

function velmorane(args, input) {
  const r = spawnSync(program, args, { env, input, encoding: "utf8", timeout: 120000 });
  assert.equal(r.status, 0, `${args.join(" ")}: ${r.stderr}`);
  return r.stdout;
}

before(async () => {
  cloud = await new Cloud().start();
  env = await cloud.user();
  name = "page-" + randomBytes(3).toString("hex");
  browser = await launch();
});

after(async () => {
  if (name) spawnSync(program, ["exec", name, "--", "sh", "-c", "kill $(cat server.pid)"], { env });
  await browser?.close();
  cloud?.stop();
});

test("a page with a script, a stylesheet, a WebSocket and events loads whole through forward", async () => {
  velmorane(["run", name, "--", "true"]);
  velmorane(["exec", "-i", name, "--", "sh", "-c", "cat > server.py"], server);
  const port = 20000 + randomBytes(2).readUInt16BE() % 20000;
  assert.equal(velmorane(["exec", name, "--", "python3", "server.py", String(port)]), "ready\n");

  const opener = new Opener();
  const forward = spawn(program, ["forward", name, `${port}:0`, "--open"], {
    env: { ...env, BROWSER: opener.script },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let err = "";
  forward.stderr.on("data", (d) => (err += d));
  const exited = new Promise((resolve) => forward.on("close", (code) => resolve(code)));
  try {
    const url = await opener.opened();
    assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/?$/);
    const context = await browser.newContext();
    const page = await context.newPage();
    const failed = [];
    // The page itself ends its event stream once it has an event (aborted).
    page.on("requestfailed", (r) => r.failure()?.errorText !== "net::ERR_ABORTED" && failed.push(r.url()));
    await page.goto(url);
    await page.waitForFunction(
      () => ["script", "ws", "sse"].every((id) => !document.getElementById(id).textContent.startsWith("no ")),
      null,
      { timeout: 20000 },
    );
    const seen = await page.evaluate(() => ({
      script: document.getElementById("script").textContent,
      ws: document.getElementById("ws").textContent,
      sse: document.getElementById("sse").textContent,
      color: getComputedStyle(document.getElementById("styled")).color,
    }));
    assert.deepEqual(seen, { script: "script ran", ws: "socket: hello", sse: "events: one", color: "rgb(1, 2, 3)" });
    assert.deepEqual(failed, []);
    await context.close();
  } finally {
    forward.kill("SIGINT");
  }
  assert.equal(await exited, 0, err);
});
