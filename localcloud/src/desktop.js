// The desktop of large computers: the stand-in velmorane-desktop program on
// their path (small ones have none, so the shell answers 127), and test
// endpoints that read what it was asked and make it fail.
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { HTTPError, readJSON, sendJSON } from "./http.js";

const PROGRAM = join(dirname(fileURLToPath(import.meta.url)), "velmorane-desktop");
export const LARGE = "velmorane-4c8g";

export function installDesktop(home) {
  const target = join(home, ".velmorane", "bin", "velmorane-desktop");
  copyFileSync(PROGRAM, target);
  chmodSync(target, 0o755);
}

const desktopDir = (c) => join(c.home, ".velmorane", "desktop");

export function desktopRoutes(cloud) {
  const computer = async (req) => {
    const b = (await readJSON(req)) ?? {};
    const c = cloud.findByName(String(b.name ?? ""));
    if (!c) throw new HTTPError(404, `no computer named ${JSON.stringify(b.name)}`);
    return { b, c };
  };
  return [
    // {"name"}: every request the program was started with, oldest first:
    // {"argv": [...], "user": "..."}, and its state.
    {
      method: "POST",
      pattern: /^\/__test\/desktop\/requests$/,
      fn: async (req, res) => {
        const { c } = await computer(req);
        const log = join(desktopDir(c), "requests.jsonl");
        const requests = existsSync(log)
          ? readFileSync(log, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l))
          : [];
        const state = join(desktopDir(c), "state.json");
        sendJSON(res, 200, { requests, state: existsSync(state) ? JSON.parse(readFileSync(state, "utf8")) : null });
      },
    },
    // {"name", "message", "action", "code"}: from now on requests with that
    // action (any, without one) fail with message on standard error and exit
    // code (default 1). {"name"} alone heals it.
    {
      method: "POST",
      pattern: /^\/__test\/desktop\/fail$/,
      fn: async (req, res) => {
        const { b, c } = await computer(req);
        const file = join(desktopDir(c), "fail.json");
        if (b.message === undefined) rmSync(file, { force: true });
        else {
          mkdirSync(desktopDir(c), { recursive: true });
          writeFileSync(file, JSON.stringify({ message: String(b.message), action: b.action ?? null, code: b.code ?? 1 }));
        }
        sendJSON(res, 200, { ok: true });
      },
    },
  ];
}
