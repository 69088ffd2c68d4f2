// Browser sign-in as a new user does it, in headless chromium: the
// program opens the authorization page through BROWSER, the person signs
// in with the account's email and password and allows the program (or
// cancels), the service redirects to the program's loopback callback, and
// the page the program serves there is what the browser shows.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Cloud, program } from "../mcp/harness.js";
import { Opener, launch } from "./harness.js";

let cloud, browser, account;

before(async () => {
  cloud = await new Cloud().start();
  // The sign-in form waits for a person instead of approving by itself;
  // the answer gives the account the person signs in with.
  account = await cloud.request("POST", "/__test/browser", { mode: "manual" });
  browser = await launch();
});

after(async () => {
  await browser?.close();
  cloud?.stop();
});

// `velmorane auth login` with a fresh configuration and the test's opener.
function login() {
  const opener = new Opener();
  const config = mkdtempSync(join(tmpdir(), "browser-config-"));
  const env = {
    PATH: process.env.PATH,
    HOME: process.env.HOME,
    ...cloud.env,
    VELMORANE_CONFIG_DIR: config,
    VELMORANE_NO_UPDATE_CHECK: "1",
    NO_COLOR: "1",
    BROWSER: opener.script,
  };
  const child = spawn(program, ["auth", "login"], { env, stdio: ["ignore", "pipe", "pipe"] });
  let out = "", err = "";
  child.stdout.on("data", (d) => (out += d));
  child.stderr.on("data", (d) => (err += d));
  const exited = new Promise((resolve) => child.on("close", (code) => resolve({ code, out, err })));
  return { opener, config, exited };
}

// A page of its own (no sign-in cookies from another test) that notes
// every request the browser makes.
async function freshPage() {
  const context = await browser.newContext();
  const page = await context.newPage();
  const requests = [];
  page.on("request", (r) => requests.push(new URL(r.url())));
  return { page, requests, close: () => context.close() };
}

test("signing in: the form, the consent, the redirect and the program's own page", async (t) => {
  const run = login();
  const url = await run.opener.opened();
  assert.equal(new URL(url).origin, new URL(cloud.env.VELMORANE_AUTH_URL).origin);
  const callback = new URL(new URL(url).searchParams.get("redirect_uri"));

  const { page, requests, close } = await freshPage();
  try {
    await page.goto(url);
    // A wrong password is refused on the form itself; the right one leads
    // to the consent.
    const signIn = async (password) => {
      await page.getByLabel("Email").fill(account.email);
      await page.getByLabel("Password").fill(password);
      await page.getByRole("button", { name: "Sign in" }).click();
    };
    await signIn(account.password + "x");
    assert.equal(await page.getByRole("alert").innerText(), "Wrong email or password.");
    await signIn(account.password);
    await page.getByRole("button", { name: "Allow" }).click();
    await page.waitForURL((u) => u.origin === callback.origin && u.pathname === "/callback");
    await page.waitForLoadState("load");

    assert.equal(await page.title(), "Velmorane");
    const p = page.locator("p");
    assert.equal(await p.count(), 1);
    assert.equal(await p.innerText(), "You're signed in. You can close this tab and go back to your terminal.");
    // Laid out as styled: 16px text in a column at most 28em wide.
    const box = await p.boundingBox();
    assert.ok(box && box.width > 0 && box.width <= 28 * 16, JSON.stringify(box));
    assert.equal(await p.evaluate((e) => getComputedStyle(e).fontSize), "16px");

    const shot = join(mkdtempSync(join(tmpdir(), "browser-shot-")), "signed-in.png");
    await page.screenshot({ path: shot });
    assert.deepEqual([...readFileSync(shot).subarray(1, 4)], [...Buffer.from("PNG")]);
    assert.ok(statSync(shot).size > 1000);
    t.diagnostic(`screenshot: ${shot}`);

    // Nothing but the sign-in service and the callback itself (and the
    // browser's own icon request) was loaded.
    const allowed = new Set([new URL(url).origin, callback.origin]);
    for (const r of requests) assert.ok(allowed.has(r.origin), `request to ${r.href}`);
    const fromCallback = requests.filter((r) => r.origin === callback.origin).map((r) => r.pathname);
    assert.ok(fromCallback.every((p) => p === "/callback" || p === "/favicon.ico"), fromCallback.join(" "));
  } finally {
    await close();
  }

  const done = await run.exited;
  assert.equal(done.code, 0, done.err);
  assert.match(done.err, /Signed in as test@velmorane\.test\./);
  const state = JSON.parse(readFileSync(join(run.config, "state.json"), "utf8"));
  assert.ok(state.token.access_token && state.token.refresh_token);
});

test("cancelling at the sign-in form ends the login with the service's refusal", async () => {
  const run = login();
  const url = await run.opener.opened();
  const { page, close } = await freshPage();
  try {
    await page.goto(url);
    const [reply] = await Promise.all([
      page.waitForResponse((r) => new URL(r.url()).pathname === "/callback"),
      page.getByRole("button", { name: "Cancel" }).click(),
    ]);
    assert.equal(reply.status(), 400);
    await page.waitForLoadState("load");
    assert.equal(await page.locator("body").innerText(), "sign-in failed: access_denied the user cancelled the sign-in");
  } finally {
    await close();
  }
  const done = await run.exited;
  assert.equal(done.code, 1);
  assert.ok(done.err.endsWith("velmorane: sign-in failed: access_denied the user cancelled the sign-in\n"), done.err);
});

test("a callback with another sign-in's state is refused in the browser and ends the login", async () => {
  const run = login();
  const url = new URL(await run.opener.opened());
  const callback = new URL(url.searchParams.get("redirect_uri"));
  callback.search = new URLSearchParams({ code: "a-code", state: url.searchParams.get("state") + "x" }).toString();
  const { page, close } = await freshPage();
  try {
    const reply = await page.goto(callback.href);
    assert.equal(reply.status(), 400);
    assert.equal(await page.locator("body").innerText(), "sign-in response didn't match this request; try again");
  } finally {
    await close();
  }
  const done = await run.exited;
  assert.equal(done.code, 1);
  assert.ok(done.err.endsWith("velmorane: sign-in response didn't match this request; try again\n"), done.err);
});
