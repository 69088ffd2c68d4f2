// The local service and a signed-in user for the end-to-end tests of
// `velmorane mcp`: the service started once per test file, the user's
// state file in a fresh configuration directory, and the built program.
import { spawn } from "node:child_process";
import { mkdtempSync, writeFileSync, readFileSync, existsSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { randomBytes } from "node:crypto";

const here = dirname(fileURLToPath(import.meta.url));
export const source = resolve(here, "../..");
export const program = process.env.VELMORANE_BIN || join(source, "build/velmorane");

// Waits for check() to hold, trying again until the deadline.
export async function until(check, what, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const got = await check();
    if (got) return got;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export class Cloud {
  async start() {
    this.dir = mkdtempSync(join(tmpdir(), "mcp-cloud-"));
    const log = join(this.dir, "log");
    this.child = spawn(join(source, "localcloud/start"), ["--dir", this.dir, "--test", "--share", program], {
      stdio: ["ignore", "ignore", "ignore"],
      detached: true,
    });
    const envFile = join(this.dir, "env");
    await until(() => existsSync(envFile), "the local service to start", 120000);
    this.env = {};
    for (const line of readFileSync(envFile, "utf8").split("\n")) {
      const eq = line.indexOf("=");
      if (eq > 0) this.env[line.slice(0, eq)] = line.slice(eq + 1);
    }
    void log;
    return this;
  }

  stop() {
    try {
      process.kill(-this.child.pid, "SIGKILL");
    } catch {}
    rmSync(this.dir, { recursive: true, force: true });
  }

  async request(method, path, body, headers = {}) {
    const res = await fetch(this.env.VELMORANE_API_URL + path, {
      method,
      headers: { "content-type": "application/json", ...headers },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    return text ? JSON.parse(text) : null;
  }

  // A signed-in user of a team of its own, with its configuration directory:
  // the environment the program runs in.
  async user() {
    const team = "team-" + randomBytes(4).toString("hex");
    await this.request("POST", "/__test/teams", [{ teamID: team, isDefault: true }]);
    const login = await this.request("POST", "/__test/login", {});
    const config = mkdtempSync(join(tmpdir(), "mcp-config-"));
    mkdirSync(config, { recursive: true });
    writeFileSync(join(config, "state.json"), JSON.stringify(login.state));
    return {
      ...Object.fromEntries(Object.entries(process.env).filter(([k]) => k === "PATH" || k === "HOME")),
      ...this.env,
      VELMORANE_CONFIG_DIR: config,
      VELMORANE_NO_UPDATE_CHECK: "1",
      NO_COLOR: "1",
    };
  }
}

export function name(prefix) {
  return prefix + "-" + randomBytes(4).toString("hex");
}
