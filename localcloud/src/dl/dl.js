// The download site: a directory served as static files.
import { createReadStream, readFileSync, statSync } from "node:fs";
import { join, normalize, sep } from "node:path";
import { pipeline } from "node:stream/promises";
import { dlFault } from "./dlfaults.js";

const types = { ".json": "application/json", ".txt": "text/plain; charset=utf-8" };

export function dlHandler(cloud, root) {
  return async (req, res) => {
    const url = new URL(req.url, "http://x");
    cloud.count("dl", req.method, url.pathname);
    const notFound = () => {
      res.writeHead(404, { "content-type": "text/plain" });
      res.end("404 Not Found\n");
    };
    if (req.method !== "GET" && req.method !== "HEAD") {
      res.writeHead(405, { allow: "GET, HEAD" });
      return res.end();
    }
    let rel;
    try {
      rel = normalize(decodeURIComponent(url.pathname)).replace(/^([/\\])+/, "");
    } catch {
      return notFound();
    }
    if (rel.split(sep).includes("..")) return notFound();
    const fault = dlFault(cloud, rel.split(sep).join("/"));
    if (fault === "stall") return; // the answer never comes; the client gives up
    const file = join(root, rel);
    let st;
    try {
      st = statSync(file);
    } catch {
      return notFound();
    }
    if (!st.isFile()) return notFound();
    const ext = /\.[^./]+$/.exec(file)?.[0] ?? "";
    const type = types[ext] ?? (file.endsWith("SHA256SUMS") ? "text/plain; charset=utf-8" : "application/octet-stream");
    res.writeHead(200, { "content-type": type, "content-length": st.size });
    if (req.method === "HEAD") return res.end();
    if (fault === "truncate") {
      const half = readFileSync(file).subarray(0, Math.floor(st.size / 2));
      return res.write(half, () => res.destroy());
    }
    try {
      await pipeline(createReadStream(file), res);
    } catch {
      res.destroy();
    }
  };
}
