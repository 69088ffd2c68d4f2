// The agent's file endpoint: GET downloads a file, POST uploads one as
// multipart/form-data. Bodies are streamed, and the file is read or written
// by a process of the computer, as the user the request names: inside a
// sandbox, paths are the computer's own and links in them lead nowhere else.
import { once } from "node:events";
import { basename } from "node:path";
import { pipeline } from "node:stream/promises";
import busboy from "busboy";
import { sendError, sendJSON } from "../http.js";
import { rand } from "../ids.js";
import { environment, homeDir } from "./agent.js";
import { spawnInside } from "../computers/sandbox.js";

// A leading ~/ (or ~ alone) is the user's home, as the service's agent
// takes it; the shell would not expand it from a variable.
const HOME_TILDE = (v) => `case "$${v}" in "~") ${v}=$HOME ;; "~/"*) ${v}="$HOME/\${${v}#"~/"}" ;; esac`;

// Prints the size on a line of its own, then the file; missing, a
// directory and unreadable are told apart by the exit status.
const READ = `f=$1
${HOME_TILDE("f")}
[ -e "$f" ] || exit 44
[ -d "$f" ] && exit 45
[ -r "$f" ] || exit 43
stat -L -c %s -- "$f" || exit 1
exec cat -- "$f"`;

// Standard input to the target ($1; ending in / or naming a directory: the
// part's file name $2 in it) through a temporary file beside it; prints
// the absolute path written.
const WRITE = `t=$1
${HOME_TILDE("t")}
case "$t" in ""|*/) t="$t$2" ;; *) [ -d "$t" ] && t="$t/$2" ;; esac
case "$t" in /*) ;; *) t="$PWD/$t" ;; esac
d=$(dirname -- "$t")
mkdir -p -- "$d" || exit 1
tmp="$d/.$(basename -- "$t").$3.upload"
if ! cat > "$tmp"; then rm -f -- "$tmp"; exit 1; fi
mv -f -- "$tmp" "$t" || { rm -f -- "$tmp"; exit 1; }
printf '%s' "$t"`;

function inside(c, user, script, args, stdin = false) {
  return spawnInside(c.box, ["/bin/sh", "-c", script, "sh", ...args], {
    user,
    cwd: homeDir(c, user),
    env: environment(c, { name: (x) => x.metadata["velmorane.name"] || x.id }, user, {}),
    stdin,
  });
}

async function collect(stream) {
  const parts = [];
  for await (const p of stream) parts.push(p);
  return Buffer.concat(parts).toString();
}

// A header carries Latin-1 at most (Node refuses anything beyond and the
// reply never starts): the name as ASCII for old readers, and whole in
// UTF-8 as filename*.
function attachment(name) {
  const plain = name.replace(/[^\x20-\x7e]/g, "_").replace(/["\\]/g, "_");
  const encoded = encodeURIComponent(name).replace(/['()*]/g, (ch) => "%" + ch.charCodeAt(0).toString(16).toUpperCase());
  return `attachment; filename="${plain}"; filename*=UTF-8''${encoded}`;
}

async function download(c, user, path, res) {
  let child;
  try {
    child = await inside(c, user, READ, [path]);
  } catch (e) {
    return sendError(res, 500, `reading ${path}: ${e.message}`);
  }
  const exited = once(child, "exit");
  const stderr = collect(child.stderr);
  // The size line first, then the bytes as they come.
  const out = child.stdout;
  let head = Buffer.alloc(0);
  const size = await new Promise((resolve) => {
    const onData = (chunk) => {
      head = Buffer.concat([head, chunk]);
      const nl = head.indexOf(10);
      if (nl < 0) return;
      out.off("data", onData).off("end", onEnd).pause();
      const n = Number(head.subarray(0, nl).toString());
      head = head.subarray(nl + 1);
      resolve(n);
    };
    const onEnd = () => resolve(null);
    out.on("data", onData).on("end", onEnd);
  });
  if (size === null) {
    const [code] = await exited;
    const why = { 44: [404, `file not found: ${path}`], 45: [400, `${path} is a directory`], 43: [403, `permission denied: ${path}`] }[code];
    return why ? sendError(res, ...why) : sendError(res, 500, `reading ${path}: ${(await stderr).trim() || "exit status " + code}`);
  }
  res.writeHead(200, {
    "content-type": "application/octet-stream",
    "content-length": size,
    "content-disposition": attachment(basename(path)),
  });
  res.write(head);
  try {
    await pipeline(out, res);
  } catch {
    child.kill("SIGKILL");
    res.destroy();
  }
}

export async function filesHandler(c, req, res, url, user = "user") {
  const path = url.searchParams.get("path") ?? "";
  if (req.method === "GET") {
    if (!path) return sendError(res, 400, "path is required");
    return download(c, user, path, res);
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
    const upload = (async () => {
      let child;
      try {
        child = await inside(c, user, WRITE, [path, basename(info.filename || "upload"), rand(4)], true);
      } catch (e) {
        stream.resume();
        throw e;
      }
      const exited = once(child, "exit");
      const printed = collect(child.stdout);
      const stderr = collect(child.stderr);
      try {
        await pipeline(stream, child.stdin);
      } catch (e) {
        child.kill("SIGKILL");
        stream.resume();
        throw e;
      }
      const [code] = await exited;
      if (code !== 0) throw new Error((await stderr).trim() || `exit status ${code}`);
      const target = await printed;
      written.push({ name: basename(target), type: "file", path: target });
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
