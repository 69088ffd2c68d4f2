// The agent's file endpoint: GET downloads a file, POST uploads one as
// multipart/form-data. Bodies are streamed to and from disk.
import { createReadStream, createWriteStream, mkdirSync, renameSync, rmSync, statSync } from "node:fs";
import { basename, dirname, isAbsolute, join } from "node:path";
import { pipeline } from "node:stream/promises";
import busboy from "busboy";
import { sendError, sendJSON } from "./http.js";
import { rand } from "./cloud.js";

// Relative paths start in the computer's home. Absolute paths are the
// machine's own: local computers have no file system root of their own.
function resolve(c, p) {
  return isAbsolute(p) ? p : join(c.home, p);
}

function isDir(p) {
  try {
    return statSync(p).isDirectory();
  } catch {
    return false;
  }
}

export async function filesHandler(c, req, res, url) {
  const path = url.searchParams.get("path") ?? "";
  if (req.method === "GET") {
    if (!path) return sendError(res, 400, "path is required");
    const file = resolve(c, path);
    let st;
    try {
      st = statSync(file);
    } catch {
      return sendError(res, 404, `file not found: ${path}`);
    }
    if (st.isDirectory()) return sendError(res, 400, `${path} is a directory`);
    res.writeHead(200, {
      "content-type": "application/octet-stream",
      "content-length": st.size,
      "content-disposition": `attachment; filename="${basename(file).replace(/"/g, "")}"`,
    });
    try {
      await pipeline(createReadStream(file), res);
    } catch {
      res.destroy();
    }
    return;
  }
  if (req.method !== "POST") return sendError(res, 405, "use GET or POST");

  let bb;
  try {
    bb = busboy({ headers: req.headers, limits: { files: 1 } });
  } catch (e) {
    return sendError(res, 400, "expected a multipart/form-data body: " + e.message);
  }
  const written = [];
  const uploads = [];
  bb.on("file", (field, stream, info) => {
    if (field !== "file") return stream.resume();
    let target = resolve(c, path || info.filename || "upload");
    if (!path || path.endsWith("/") || isDir(target)) target = join(target, basename(info.filename || "upload"));
    const tmp = join(dirname(target), `.${basename(target)}.${rand(4)}.upload`);
    const upload = (async () => {
        mkdirSync(dirname(target), { recursive: true });
        try {
          await pipeline(stream, createWriteStream(tmp));
          renameSync(tmp, target);
          written.push({ name: basename(target), type: "file", path: target });
        } catch (e) {
          rmSync(tmp, { force: true });
          stream.resume();
          throw e;
        }
      })();
    upload.catch(() => {});
    uploads.push(upload);
  });
  try {
    await pipeline(req, bb);
    await Promise.all(uploads);
  } catch (e) {
    if (!res.headersSent) sendError(res, 400, "upload failed: " + e.message);
    return;
  }
  if (!written.length) return sendError(res, 400, 'no "file" part in the upload');
  sendJSON(res, 200, written);
}
