// A computer's files as this service touches them on this machine, on the
// computer's behalf: copying its root for a fork, writing its profiles,
// reading a test's files in it, removing it. The service runs as root and
// the computer owns every name in its tree, links included, so nothing here
// follows a link: each step opens one name below an open directory
// (/proc/self/fd/N/NAME resolves from that directory, as openat does), with
// O_NOFOLLOW, so a name swapped for a link while we walk fails instead of
// leading out. Errors name paths inside the root only, never this
// machine's.
import {
  closeSync, constants as C, fchmodSync, fstatSync, futimesSync, lstatSync, mkdirSync, openSync, readFileSync,
  readdirSync, readSync, readlinkSync, rmdirSync, symlinkSync, unlinkSync, writeSync,
} from "node:fs";

const DIR = C.O_RDONLY | C.O_DIRECTORY | C.O_NOFOLLOW;
const at = (fd, name) => `/proc/self/fd/${fd}/${name}`;

export class TreeError extends Error {}

function fail(rel, e) {
  return e instanceof TreeError ? e : new TreeError(`${rel || "."}: ${e.code || e.message}`);
}

function parts(rel) {
  const list = rel.split("/").filter((p) => p && p !== ".");
  if (list.includes("..")) throw new TreeError(`${rel}: leaves the computer's root`);
  return list;
}

// The directory `list` below root, every step a real directory. With
// create, missing ones are made and links in the way replaced by
// directories: these are the service's own folders (the home, ~/.velmorane).
function openDir(root, list, create) {
  let fd = openSync(root, DIR);
  try {
    for (const name of list) {
      let next;
      try {
        next = openSync(at(fd, name), DIR);
      } catch (e) {
        if (!create || !["ENOENT", "ELOOP", "ENOTDIR"].includes(e.code)) throw e;
        if (e.code !== "ENOENT") {
          if (!lstatSync(at(fd, name)).isSymbolicLink()) throw e;
          unlinkSync(at(fd, name));
        }
        mkdirSync(at(fd, name), 0o755);
        next = openSync(at(fd, name), DIR);
      }
      closeSync(fd);
      fd = next;
    }
    return fd;
  } catch (e) {
    closeSync(fd);
    throw e;
  }
}

function withDir(root, rel, create, fn) {
  const list = parts(rel);
  let fd;
  try {
    fd = openDir(root, list, create);
    return fn(fd);
  } catch (e) {
    throw fail(rel, e);
  } finally {
    if (fd !== undefined) closeSync(fd);
  }
}

// Makes rel a directory (and mode, when given).
export function makeDir(root, rel, mode) {
  withDir(root, rel, true, (fd) => mode !== undefined && fchmodSync(fd, mode));
}

// Writes rel whole; a link in its place is replaced, not followed.
export function writeFile(root, rel, data, mode = 0o644) {
  const list = parts(rel);
  const name = list.pop();
  withDir(root, list.join("/"), true, (dir) => {
    try {
      if (lstatSync(at(dir, name)).isSymbolicLink()) unlinkSync(at(dir, name));
    } catch (e) {
      if (e.code !== "ENOENT") throw e;
    }
    const fd = openSync(at(dir, name), C.O_WRONLY | C.O_CREAT | C.O_TRUNC | C.O_NOFOLLOW | C.O_NONBLOCK, mode);
    try {
      if (!fstatSync(fd).isFile()) throw new TreeError(`${rel}: not a regular file`);
      writeSync(fd, data);
      fchmodSync(fd, mode);
    } finally {
      closeSync(fd);
    }
  });
}

// The text of rel, or null when it is missing or not a regular file (a
// link, a pipe that would never end, a folder on the way that is a link).
export function readFile(root, rel) {
  const list = parts(rel);
  const name = list.pop();
  try {
    return withDir(root, list.join("/"), false, (dir) => {
      const fd = openSync(at(dir, name), C.O_RDONLY | C.O_NOFOLLOW | C.O_NONBLOCK);
      try {
        return fstatSync(fd).isFile() ? readFileSync(fd, "utf8") : null;
      } finally {
        closeSync(fd);
      }
    });
  } catch {
    return null;
  }
}

export function exists(root, rel) {
  const list = parts(rel);
  const name = list.pop();
  try {
    return withDir(root, list.join("/"), false, (dir) => (lstatSync(at(dir, name)), true));
  } catch {
    return false;
  }
}

// Removes rel (a folder with everything in it); nothing when a folder on
// the way is missing or a link.
export function remove(root, rel) {
  const list = parts(rel);
  const name = list.pop();
  let dir;
  try {
    dir = openDir(root, list, false);
  } catch {
    return;
  }
  try {
    removeAt(dir, name);
  } catch (e) {
    throw fail(rel, e);
  } finally {
    closeSync(dir);
  }
}

function removeAt(dir, name) {
  let st;
  try {
    st = lstatSync(at(dir, name));
  } catch (e) {
    if (e.code === "ENOENT") return;
    throw e;
  }
  if (st.isDirectory()) {
    const fd = openSync(at(dir, name), DIR);
    try {
      for (const e of readdirSync(at(fd, "."))) removeAt(fd, e);
    } finally {
      closeSync(fd);
    }
    rmdirSync(at(dir, name));
  } else unlinkSync(at(dir, name));
}

// Removes a whole root (the computer's own folder or a snapshot's).
export function removeRoot(path) {
  const slash = path.lastIndexOf("/");
  remove(path.slice(0, slash) || "/", path.slice(slash + 1));
}

// Copies the tree at src into dst (a new folder): links as links, with
// their targets unchanged; files and folders with their modes and times.
// Pipes, sockets and devices are left out.
export function copyTree(src, dst) {
  mkdirSync(dst, { recursive: true });
  let s, d;
  try {
    s = openSync(src, DIR);
    d = openSync(dst, DIR);
    copyDir(s, d, "");
  } catch (e) {
    throw fail("", e);
  } finally {
    if (s !== undefined) closeSync(s);
    if (d !== undefined) closeSync(d);
  }
}

function copyDir(s, d, rel) {
  for (const name of readdirSync(at(s, "."))) {
    const here = rel ? `${rel}/${name}` : name;
    try {
      copyEntry(s, d, name);
    } catch (e) {
      // Swapped while we looked (a file for a link): not copied, as if
      // it had changed a moment later.
      if (e.code === "ELOOP" || e.code === "ENOENT" || e.code === "ENOTDIR") continue;
      throw fail(here, e);
    }
  }
}

const BUF = Buffer.alloc(1 << 20);

function copyEntry(s, d, name) {
  const st = lstatSync(at(s, name));
  if (st.isSymbolicLink()) return symlinkSync(readlinkSync(at(s, name)), at(d, name));
  if (st.isDirectory()) {
    mkdirSync(at(d, name), 0o700);
    const a = openSync(at(s, name), DIR);
    const b = openSync(at(d, name), DIR);
    try {
      const own = fstatSync(a);
      copyDir(a, b, name);
      fchmodSync(b, own.mode & 0o7777);
      futimesSync(b, own.atime, own.mtime);
    } finally {
      closeSync(a);
      closeSync(b);
    }
    return;
  }
  if (!st.isFile()) return;
  const a = openSync(at(s, name), C.O_RDONLY | C.O_NOFOLLOW | C.O_NONBLOCK);
  let b;
  try {
    const own = fstatSync(a);
    if (!own.isFile()) return;
    b = openSync(at(d, name), C.O_WRONLY | C.O_CREAT | C.O_EXCL | C.O_NOFOLLOW, 0o600);
    for (let n; (n = readSync(a, BUF, 0, BUF.length, null)) > 0; ) writeSync(b, BUF, 0, n);
    fchmodSync(b, own.mode & 0o7777);
    futimesSync(b, own.atime, own.mtime);
  } finally {
    closeSync(a);
    if (b !== undefined) closeSync(b);
  }
}
