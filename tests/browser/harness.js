// Headless chromium (Debian's, never a downloaded one) for the browser
// tests, and a BROWSER for the program that hands each URL it opens to the
// test instead of a desktop.
import { chmodSync, existsSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { until } from "../mcp/harness.js";

export const chromiumPath = process.env.CHROMIUM || "/usr/bin/chromium";

export function launch() {
  // Containers often lack the namespaces chromium's own sandbox needs.
  return chromium.launch({ executablePath: chromiumPath, headless: true, args: ["--no-sandbox"] });
}

export class Opener {
  constructor() {
    this.dir = mkdtempSync(join(tmpdir(), "browser-opener-"));
    this.log = join(this.dir, "opened");
    this.script = join(this.dir, "open");
    writeFileSync(this.script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${this.log}'\n`);
    chmodSync(this.script, 0o755);
  }

  // The n-th URL the program opened (from 0), once it has.
  async opened(n = 0) {
    return until(() => {
      if (!existsSync(this.log)) return null;
      const lines = readFileSync(this.log, "utf8").split("\n").filter(Boolean);
      return lines.length > n ? lines[n] : null;
    }, "the program to open a URL");
  }
}
