// Imports point one way: from the entry down through the peers to the
// computers and the shared helpers, never back up, and never in a circle.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const src = join(dirname(fileURLToPath(import.meta.url)), "..", "src");
// Lower numbers sit lower; a module imports only from its own folder or lower ones.
const RANK = { ".": 0, computers: 1, agent: 2, vault: 3, auth: 3, dl: 3, api: 4, testapi: 5 };
const ENTRY = "main.js";

function modules(dir = src) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? modules(join(dir, e.name)) : e.name.endsWith(".js") ? [relative(src, join(dir, e.name))] : [],
  );
}

function imports(mod) {
  const text = readFileSync(join(src, mod), "utf8");
  return [...text.matchAll(/^import[^"]*"(\.[^"]+)";/gm)].map((m) => relative(src, resolve(src, dirname(mod), m[1])));
}

const folder = (mod) => (mod.includes("/") ? mod.split("/")[0] : ".");

test("every folder imports only from itself and the folders below it", () => {
  const all = modules();
  for (const f of new Set(all.map(folder))) assert.ok(f in RANK, `folder ${f} has no place in the order`);
  for (const mod of all) {
    for (const dep of imports(mod)) {
      assert.ok(all.includes(dep), `${mod} imports ${dep}, which is not there`);
      assert.notEqual(dep, ENTRY, `${mod} imports the entry`);
      if (mod === ENTRY) continue;
      assert.ok(RANK[folder(dep)] < RANK[folder(mod)] || folder(dep) === folder(mod), `${mod} imports ${dep}, above it`);
    }
  }
});

test("no module imports itself through others", () => {
  const graph = new Map(modules().map((m) => [m, imports(m)]));
  const state = new Map(); // module -> "open" while on the path, "done" after
  const visit = (m, path) => {
    if (state.get(m) === "done") return;
    assert.notEqual(state.get(m), "open", `a circle: ${[...path, m].join(" -> ")}`);
    state.set(m, "open");
    for (const d of graph.get(m) ?? []) visit(d, [...path, m]);
    state.set(m, "done");
  };
  for (const m of graph.keys()) visit(m, []);
});
