// The desktop of large computers: the stand-in velmorane-desktop program on
// their path (small ones have none, so the shell answers 127), and test
// endpoints that read what it was asked and make it fail.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { HTTPError, readJSON, sendJSON } from "../http.js";
import { readFile, remove, writeFile } from "./tree.js";

const PROGRAM = join(dirname(fileURLToPath(import.meta.url)), "velmorane-desktop");
export const LARGE = "velmorane-4c8g";

export function installDesktop(root) {
  writeFile(root, "home/user/.velmorane/bin/velmorane-desktop", readFileSync(PROGRAM), 0o755);
}

// The program's own folder in the computer, which the computer can change
// as it likes: read and written here without following links.
const DESKTOP = "home/user/.velmorane/desktop";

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
        const log = readFile(c.root, `${DESKTOP}/requests.jsonl`);
        const requests = (log ?? "").split("\n").filter(Boolean).map((l) => JSON.parse(l));
        const state = readFile(c.root, `${DESKTOP}/state.json`);
        sendJSON(res, 200, { requests, state: state === null ? null : JSON.parse(state) });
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
        const file = `${DESKTOP}/fail.json`;
        if (b.message === undefined) remove(c.root, file);
        else writeFile(c.root, file, JSON.stringify({ message: String(b.message), action: b.action ?? null, code: b.code ?? 1 }));
        sendJSON(res, 200, { ok: true });
      },
    },
  ];
}
