// Local computers are real computers of their own: every process of one runs
// inside namespaces made with bubblewrap, over a root directory the computer
// owns under the service's directory. The machine's system directories are
// seen read-only; the network is shared (the computer proxy and the sign-in
// forwarder reach servers inside over loopback).
//
// A running computer is a small holder process: bubblewrap with a user
// namespace (U, the computer's "root"), a PID, an IPC and a UTS namespace,
// running `unshare` into a child user namespace (the computer's "user", uid
// 1000) that sleeps. Two spawners (spawner.py), one for each user, join the
// holder's UTS and IPC namespaces (nsenter), then its user and PID
// namespaces (bubblewrap's --userns, --userns2 and --pidns) in a mount
// namespace built from the computer's binds; every process of the computer is
// forked by one of them and inherits all of that. So processes see each
// other, a background process outlives the command that started it,
// `hostname NAME` is one name for the whole computer, and killing the holder
// ends every process of the computer, the spawners with it.
//
// Root processes keep their capabilities inside U, which owns their mount
// namespace, so a seccomp filter takes away the calls that change mounts:
// without it `mount -o remount,rw /usr` would write to this machine's files.
import { spawn, spawnSync } from "node:child_process";
import { closeSync, existsSync, mkdirSync, lstatSync, openSync, readFileSync, readdirSync, readlinkSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { arch } from "node:os";
import { Spawner } from "./spawner.js";
import { makeDir, readFile, writeFile } from "./tree.js";

export const BWRAP = process.env.LOCALCLOUD_BWRAP || "bwrap";
const NSENTER = process.env.LOCALCLOUD_NSENTER || "nsenter";
const UNSHARE = "/usr/bin/unshare";
const HERE = dirname(fileURLToPath(import.meta.url));
export const USER_UID = 1000;
export const USER_HOME = "/home/user";
export const PATH = `${USER_HOME}/.velmorane/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin`;
// Inside every computer: the terminal helper and its interpreter.
export const INSIDE_PYTHON = "/usr/bin/python3";
export const INSIDE_PTY_HELPER = "/run/localcloud/ptyhelper.py";
const INSIDE_SPAWNER = "/run/localcloud/spawner.py";

// The computer's own directories and files, writable, kept under its root.
const OWN = [
  ["home", "/home"],
  ["root", "/root"],
  ["tmp", "/tmp"],
  ["workspace", "/workspace"],
];
const OWN_ETC = ["hostname", "hosts", "passwd", "group"];
// What a shell and common programs read from /etc. The rest of this
// machine's /etc (shadow, ssh host keys, ...) stays out of sight: inside,
// both users are this machine's own user as far as file owners go.
const SYSTEM_ETC = [
  "alternatives", "bash.bashrc", "bash_completion.d", "ca-certificates", "ca-certificates.conf", "debian_version",
  "environment", "fonts", "gai.conf", "host.conf", "inputrc", "issue", "ld.so.cache", "ld.so.conf", "ld.so.conf.d",
  "locale.alias", "locale.gen", "localtime", "login.defs", "magic", "magic.mime", "mailcap", "manpath.config",
  "mime.types", "networks", "nsswitch.conf", "os-release", "perl", "profile", "profile.d", "protocols", "python3",
  "python3.11", "resolv.conf", "services", "shells", "skel", "ssl", "terminfo", "timezone", "vim", "wgetrc", "xdg",
];

// The top-level names of a merged-/usr system: links to usr/... or folders.
function systemArgs() {
  const args = ["--ro-bind", "/usr", "/usr"];
  for (const name of ["bin", "sbin", "lib", "lib32", "lib64", "libx32"]) {
    const p = "/" + name;
    let st;
    try {
      st = lstatSync(p);
    } catch {
      continue;
    }
    if (st.isSymbolicLink()) args.push("--symlink", readlinkSync(p), p);
    else args.push("--ro-bind", p, p);
  }
  return args;
}

function etcArgs(root) {
  const args = ["--dir", "/etc"];
  for (const name of SYSTEM_ETC) {
    if (existsSync("/etc/" + name)) args.push("--ro-bind", "/etc/" + name, "/etc/" + name);
  }
  for (const name of OWN_ETC) args.push("--bind", join(root, "etc", name), "/etc/" + name);
  return args;
}

// A seccomp program (classic BPF) that answers EPERM to the calls that
// make, change or enter mounts and namespaces' mount trees.
function seccompProgram() {
  const machine = {
    x64: { audit: 0xc000003e, calls: [165, 166, 155, 308] }, // mount umount2 pivot_root setns
    arm64: { audit: 0xc00000b7, calls: [40, 39, 41, 268] },
  }[arch()];
  if (!machine) return null;
  // open_tree, move_mount, fsopen, fsconfig, fsmount, fspick, mount_setattr:
  // the same numbers on every architecture.
  const calls = [...machine.calls, 428, 429, 430, 431, 432, 433, 442];
  const LD_ABS = 0x20, JEQ = 0x15, JGE = 0x35, RET = 0x06;
  const ALLOW = 0x7fff0000, EPERM = 0x00050001;
  const prog = [];
  const op = (code, jt, jf, k) => prog.push([code, jt, jf, k >>> 0]);
  const n = calls.length;
  op(LD_ABS, 0, 0, 4); // arch
  op(JEQ, 1, 0, machine.audit);
  op(RET, 0, 0, EPERM); // another ABI (32-bit calls): refused
  op(LD_ABS, 0, 0, 0); // syscall number
  op(JGE, n + 1, 0, 0x40000000); // x32 numbers: to the refusal
  calls.forEach((nr, i) => op(JEQ, n - i, 0, nr));
  op(RET, 0, 0, ALLOW);
  op(RET, 0, 0, EPERM);
  const buf = Buffer.alloc(prog.length * 8);
  prog.forEach(([code, jt, jf, k], i) => {
    buf.writeUInt16LE(code, i * 8);
    buf.writeUInt8(jt, i * 8 + 2);
    buf.writeUInt8(jf, i * 8 + 3);
    buf.writeUInt32LE(k, i * 8 + 4);
  });
  return buf;
}

// No shadow file inside: "*" says so. OpenSSH's sshd (run as "user" for an
// SSH connection over the process stream) refuses an account whose password
// field starts with "!" as locked; "*" is a usable account with no password.
const PASSWD = `root:*:0:0:root:/root:/bin/bash
user:*:${USER_UID}:${USER_UID}:user:${USER_HOME}:/bin/bash
nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin
`;
const GROUP = `root:x:0:
user:x:${USER_UID}:
nogroup:x:65534:
`;

// The computer's root: its home, /root, /tmp, /workspace and its own /etc
// files. Existing files (a copy of another computer's root) are kept.
export function makeRoot(root, hostname) {
  mkdirSync(root, { recursive: true });
  for (const d of ["home/user", "root", "tmp", "workspace", "etc"]) makeDir(root, d);
  makeDir(root, "tmp", 0o1777);
  const seed = {
    hostname: hostname + "\n",
    hosts: "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n",
    passwd: PASSWD,
    group: GROUP,
  };
  for (const [name, text] of Object.entries(seed)) {
    if (readFile(root, `etc/${name}`) === null) writeFile(root, `etc/${name}`, text);
  }
}

export function homeOf(root) {
  return join(root, "home", "user");
}

// The machine's own path behind a path inside the computer, for checks
// (a working directory that exists) made before a process starts: null
// where only the sandbox can tell, "" where nothing can be.
const TOP = new Set(["bin", "sbin", "lib", "lib32", "lib64", "libx32", "dev", "proc", "run", "etc", "var"]);
export function hostPath(root, inside) {
  for (const [dir, at] of OWN) {
    if (inside === at || inside.startsWith(at + "/")) return join(root, dir, inside.slice(at.length));
  }
  if (inside === "/" || inside === "/usr" || inside.startsWith("/usr/")) return inside;
  return TOP.has(inside.split("/")[1]) ? null : "";
}

// Runs bubblewrap once the way computers use it; the reason it fails, or null.
export function checkSandbox() {
  const r = spawnSync(
    BWRAP,
    [...systemArgs(), "--proc", "/proc", "--dev", "/dev", "--unshare-user", "--uid", "0", "--gid", "0", "--unshare-pid",
      "--unshare-ipc", "--unshare-uts", "--hostname", "check", "--", UNSHARE, "--user", `--map-user=${USER_UID}`,
      `--map-group=${USER_UID}`, "--", "/bin/sh", "-c", "hostname && id -u"],
    { encoding: "utf8", timeout: 10000 },
  );
  if (r.error) return r.error.code === "ENOENT" ? `${BWRAP} is not installed (Debian package bubblewrap)` : r.error.message;
  if (r.status !== 0 || r.stdout !== `check\n${USER_UID}\n`) {
    const why = (r.stderr || r.stdout || "").trim() || `exit status ${r.status}`;
    return `bubblewrap cannot make user namespaces here (${why})`;
  }
  if (!seccompProgram()) return `no seccomp filter for this machine's architecture (${arch()})`;
  // Joining a computer's UTS and IPC namespaces from here takes
  // CAP_SYS_ADMIN on this machine.
  if (process.getuid() !== 0) return "joining a computer's namespaces (nsenter) needs root on this machine";
  return null;
}

const program = seccompProgram();

function running(pid) {
  try {
    return !/^\d+ \(.*\) [ZX]/.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
}

function closeAll(fds) {
  if (fds.closed) return;
  fds.closed = true;
  for (const fd of [fds.root, fds.pid, fds.user]) closeSync(fd);
}

// One running computer: its holder, the namespaces it keeps and the
// spawners that start its processes.
export class Sandbox {
  constructor({ root, dir, share = [] }) {
    this.root = root;
    this.share = share;
    this.filterFile = join(dir, "seccomp.bpf");
    if (!existsSync(this.filterFile)) writeFileSync(this.filterFile, program);
    this.ready = null;
    this.holder = null;
    this.fds = null;
    this.spawners = {};
    this.generation = 0;
  }

  // Starts the holder and the spawners once; resolves when processes can
  // be started.
  start() {
    if (!this.ready) {
      // A stop while this start is under way makes it fail (and leaves
      // nothing running), and a later start is a new one.
      const generation = this.generation;
      this.ready = this.launch(generation).catch(async (e) => {
        if (generation === this.generation) await this.stop();
        throw e;
      });
    }
    return this.ready;
  }

  async launch(generation) {
    await this.launchHolder(generation);
    await Promise.all(["user", "root"].map((user) => this.spawner(user)));
    if (generation !== this.generation) throw new Error("the computer was stopped while it started");
  }

  // The running spawner for `user`; a new one where it ended (killed from
  // inside, say): the computer goes on, its processes can still start.
  async spawner(user) {
    let s = this.spawners[user];
    if (!s?.alive()) {
      if (!this.fds) throw new Error("the computer's sandbox is not running");
      const python = [INSIDE_PYTHON, "-B", "-E", "-S", "-X", "utf8", INSIDE_SPAWNER];
      s = this.spawners[user] = new Spawner(this.command(python, { user, cwd: "/" }), `spawner for ${user}`);
    }
    await s.ready;
    return s;
  }

  // Starts argv inside as "user" or "root", in cwd (a path inside), with
  // env; resolves once it runs (see Spawned in spawner.js).
  async run({ argv, env, cwd, user, stdin = false, pty = null }) {
    await this.start();
    const s = await this.spawner(user === "root" ? "root" : "user");
    return s.run({ argv, env, cwd, stdin, pty });
  }

  async launchHolder(generation) {
    const hostname = readFile(this.root, "etc/hostname")?.trim() || "localhost";
    const holder = spawn(
      BWRAP,
      [...systemArgs(), "--proc", "/proc", "--dev", "/dev", "--unshare-user", "--uid", "0", "--gid", "0",
        "--unshare-pid", "--unshare-ipc", "--unshare-uts", "--hostname", hostname, "--die-with-parent",
        "--info-fd", "3", "--", UNSHARE, "--user", `--map-user=${USER_UID}`, `--map-group=${USER_UID}`, "--",
        "/bin/sh", "-c", "echo ready; exec sleep infinity"],
      { stdio: ["ignore", "pipe", "pipe", "pipe"] },
    );
    this.holder = holder;
    let info = "";
    let out = "";
    let err = "";
    holder.stderr.on("data", (d) => (err += d));
    // Two pipes, in no particular order: where the holder runs, and that
    // its user namespace is made.
    await new Promise((resolve, reject) => {
      const check = () => /"child-pid":\s*\d+/.test(info) && out.includes("ready\n") && resolve();
      holder.on("error", reject);
      holder.on("exit", (code) => reject(new Error(`the computer's sandbox ended (${err.trim() || "exit status " + code})`)));
      holder.stdio[3].on("data", (d) => {
        info += d;
        check();
      });
      holder.stdout.on("data", (d) => {
        out += d;
        check();
      });
    });
    holder.removeAllListeners("exit");
    if (generation !== this.generation) {
      holder.kill("SIGKILL");
      throw new Error("the computer was stopped while it started");
    }
    const init = Number(/"child-pid":\s*(\d+)/.exec(info)?.[1]);
    // The holder's pid 1 is bubblewrap's own; its only child sleeps in the
    // user's namespace.
    const user = Number(readFileSync(`/proc/${init}/task/${init}/children`, "utf8").trim().split(/\s+/)[0]);
    if (!init || !user) throw new Error("the computer's sandbox did not say where it runs");
    this.init = init;
    const fds = {
      root: openSync(`/proc/${init}/ns/user`, "r"),
      pid: openSync(`/proc/${init}/ns/pid`, "r"),
      user: openSync(`/proc/${user}/ns/user`, "r"),
    };
    this.fds = fds;
    holder.on("exit", () => {
      closeAll(fds);
      // A holder that ended by itself took the computer's processes with
      // it: the next process starts a new one.
      if (this.fds === fds) {
        this.fds = null;
        this.ready = null;
        for (const s of Object.values(this.spawners)) s.stop();
        this.spawners = {};
      }
    });
  }

  // How to start argv inside through nsenter and bubblewrap, as "user" or
  // "root", in cwd (a path inside): the program, its arguments and the extra
  // descriptors from fd 4 on. Call done() once the process runs. Costly
  // (tens of milliseconds of CPU): only the spawners start this way.
  command(argv, { user, cwd }) {
    const asRoot = user === "root";
    const filter = openSync(this.filterFile, "r");
    const fds = [this.fds.root, this.fds.pid, filter, asRoot ? this.fds.root : this.fds.user];
    // The user's namespace maps this machine's user to uid 1000: joined as
    // uid 0 of the computer, a process comes out as "user", without
    // capabilities.
    const args = [
      "--target", String(this.init), "--uts", "--ipc", "--", BWRAP,
      "--userns", "4", "--pidns", "5", "--seccomp", "6", ...(asRoot ? [] : ["--userns2", "7", "--cap-drop", "ALL"]),
      "--uid", "0", "--gid", "0", "--die-with-parent",
      ...systemArgs(), "--proc", "/proc", "--dev", "/dev", "--tmpfs", "/run",
      ...etcArgs(this.root),
      ...OWN.flatMap(([dir, at]) => ["--bind", join(this.root, dir), at]),
      "--symlink", "../tmp", "/var/tmp",
      // Read-only, folder and all: a module dropped beside the spawner
      // would be imported by the next one.
      "--tmpfs", "/run/localcloud",
      "--ro-bind", join(HERE, "ptyhelper.py"), INSIDE_PTY_HELPER,
      "--ro-bind", join(HERE, "spawner.py"), INSIDE_SPAWNER,
      "--ro-bind", join(HERE, "channel.py"), "/run/localcloud/channel.py",
      "--remount-ro", "/run/localcloud",
      ...this.share.flatMap((p) => ["--ro-bind-try", p, p]),
      // Nothing but the computer's own folders (and /run) is writable.
      "--remount-ro", "/",
      // The namespaces' descriptors stop at the program's door.
      "--chdir", cwd, "--", "/bin/sh", "-c", 'exec 4<&- 5<&- 6<&- 7<&- "$@"', "sh", ...argv,
    ];
    return { file: NSENTER, args, fds, done: () => closeSync(filter) };
  }

  // The computer's PID namespace ("pid:[N]"), which every process of it is
  // in; null while it is not running.
  namespace() {
    if (!this.fds) return null;
    try {
      return readlinkSync(`/proc/${this.init}/ns/pid`);
    } catch {
      return null;
    }
  }

  // Sends sig to every process of the computer but its init: all of them,
  // whichever session or command started them, as a paused machine keeps
  // (SIGSTOP) and wakes (SIGCONT) its whole memory. A stop takes effect
  // when the process next runs, not when kill() returns: for SIGSTOP this
  // resolves once every one of them has stopped (or ended), within two
  // seconds.
  async signalAll(sig) {
    if (!this.fds) return;
    let ns;
    try {
      ns = readlinkSync(`/proc/${this.init}/ns/pid`);
    } catch {
      return;
    }
    const signalled = [];
    for (const e of readdirSync("/proc")) {
      const pid = Number(e);
      if (!pid || pid === this.init) continue;
      try {
        if (readlinkSync(`/proc/${pid}/ns/pid`) === ns) {
          process.kill(pid, sig);
          signalled.push(pid);
        }
      } catch {}
    }
    if (sig !== "SIGSTOP") return;
    const until = Date.now() + 2000;
    const moving = (pid) => {
      try {
        return !/^\d+ \(.*\) [TtZX]/.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
      } catch {
        return false;
      }
    };
    while (Date.now() < until && signalled.some(moving)) await new Promise((r) => setTimeout(r, 2));
  }

  // Every process of the computer ends with the holder's PID namespace.
  // The namespace's init is the last of them to go, so once it is gone (or
  // a zombie) nothing of the computer runs: stopping waits for that (up to
  // two seconds), so that a computer reported stopped has really stopped.
  async stop() {
    this.generation++;
    const init = this.fds ? this.init : null;
    for (const s of Object.values(this.spawners)) s.stop();
    this.spawners = {};
    this.holder?.kill("SIGKILL");
    this.holder = null;
    if (this.fds) closeAll(this.fds);
    this.fds = null;
    this.ready = null;
    if (!init) return;
    try {
      process.kill(init, "SIGKILL");
    } catch {}
    // Nothing tells when another process's child is gone: look again
    // every few milliseconds.
    const until = Date.now() + 2000;
    while (Date.now() < until && running(init)) await new Promise((r) => setTimeout(r, 5));
  }
}

// A short-lived helper process inside the computer (box null: on this
// machine), for file transfers: the child once it runs.
export async function spawnInside(box, argv, { user, cwd, env, stdin = false }) {
  if (box) return box.run({ argv, env, cwd, user, stdin });
  const child = spawn(argv[0], argv.slice(1), { cwd, env, stdio: [stdin ? "pipe" : "ignore", "pipe", "pipe"] });
  await new Promise((resolve, reject) => {
    child.once("spawn", resolve);
    child.once("error", reject);
  });
  child.stdin?.on("error", () => {});
  return child;
}
