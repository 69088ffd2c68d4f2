// What lets a client come back to a process after its connection dropped:
// processes outlive their streams, a paused computer keeps its processes
// (frozen, as a machine whose memory is kept), an ended process's result
// stays to be read for a while, and, for tests, the faults that make clients
// come back: every open stream of a computer cut at once, new connections
// refused for a time, as a network that drops or a proxy that restarts
// does, input taken while its answer is lost, and processes that end with
// the stream that followed them, as some agents have them do.
import { HTTPError, readJSON, sendError, sendJSON } from "../http.js";
import { rand } from "../ids.js";
import { signalSession } from "../computers/session.js";

// How many ended processes of a computer answer Connect with their end.
const KEEP_ENDED = 64;

const streams = new WeakMap(); // computer -> Set of open responses

// The proxy calls this first for every request to computer c: false when
// the request was refused, its connection closed without an answer.
export function admitted(c, req, res) {
  if (c.refuseUntil && Date.now() < c.refuseUntil) {
    req.socket.destroy();
    return false;
  }
  if (c.refuseTokens && req.headers["e2b-sandbox-port"] === "49983") {
    sendError(res, 401, "invalid access token for this computer");
    return false;
  }
  let open = streams.get(c);
  if (!open) streams.set(c, (open = new Set()));
  open.add(res);
  res.on("close", () => open.delete(res));
  return true;
}

// Closes the connection of every request to c still being answered, as a
// broken network does: no answer ends, no process is touched.
export function cutStreams(c) {
  const open = streams.get(c);
  if (!open) return 0;
  const n = open.size;
  for (const res of [...open]) res.socket?.destroy();
  open.clear();
  return n;
}

// An ended process, kept so that a client coming back learns how it ended.
export function rememberEnd(c, proc) {
  c.ended ??= new Map();
  c.ended.set(proc.pid, proc);
  while (c.ended.size > KEEP_ENDED) c.ended.delete(c.ended.keys().next().value);
}

// Called when a stream following proc closes before its end. A computer
// set to end processes with their streams kills the process's session:
// with "kill" it is remembered as ended (Connect answers its start and
// end), with "forget" it is not (Connect answers not_found). Until it has
// ended, Connect waits for that (see endingOf), so a client coming back
// always finds it gone.
export function streamDropped(c, proc) {
  if (!c.endOnDrop || proc.ended || proc.ending) return;
  proc.forgotten = c.endOnDrop === "forget";
  proc.ending = new Promise((resolve) => proc.subscribe((ev) => ev.type === "end" && resolve()));
  signalSession(proc, "SIGKILL");
}

export function endingOf(c, selector) {
  return selector?.selector?.case === "pid" ? c.procs.get(selector.selector.value)?.ending : undefined;
}

// SendInput calls this once the input is written: true when its answer is
// to be lost (the connection closed unanswered) as a network that drops
// just then would lose it.
export function loseInputReply(c, socket) {
  if (!(c.loseInputReplies > 0)) return false;
  c.loseInputReplies--;
  socket?.destroy();
  return true;
}

export function endedProcess(c, selector) {
  return selector?.selector?.case === "pid" ? c.ended?.get(selector.selector.value) : undefined;
}

export function reattachTestRoutes(route, cloud) {
  const byName = (name) => {
    const c = cloud.findByName(String(name ?? ""));
    if (!c) throw new HTTPError(404, `no computer named ${JSON.stringify(name)}`);
    return c;
  };

  // {"name"}: cuts every open stream of the computer; its processes go on.
  route("POST", /^\/__test\/cut$/, async (req, res) => {
    const c = byName(((await readJSON(req)) ?? {}).name);
    sendJSON(res, 200, { cut: cutStreams(c) });
  });

  // {"name"}: the computer's agent takes a new access token from now on,
  // as when the service renews it while a client is away. With
  // "refuseAll": true it refuses every token, the new one too (false ends that).
  route("POST", /^\/__test\/rotate-token$/, async (req, res) => {
    const b = (await readJSON(req)) ?? {};
    const c = byName(b.name);
    c.envdAccessToken = "ea_" + rand(16);
    if (typeof b.refuseAll === "boolean") c.refuseTokens = b.refuseAll;
    sendJSON(res, 200, { envdAccessToken: c.envdAccessToken });
  });

  // {"name", "mode"}: what becomes of a process whose stream drops: "kill"
  // or "forget" (see streamDropped); "off" lets it run on, as before.
  route("POST", /^\/__test\/end-on-drop$/, async (req, res) => {
    const { name, mode } = (await readJSON(req)) ?? {};
    const c = byName(name);
    if (!["kill", "forget", "off"].includes(mode)) throw new HTTPError(400, 'mode must be "kill", "forget" or "off"');
    c.endOnDrop = mode === "off" ? null : mode;
    sendJSON(res, 200, { mode });
  });

  // {"name", "count"}: the next count SendInput calls to the computer are
  // carried out, and then their connections closed before the answer.
  route("POST", /^\/__test\/lose-input-replies$/, async (req, res) => {
    const { name, count } = (await readJSON(req)) ?? {};
    const c = byName(name);
    if (!Number.isInteger(count) || count < 0) throw new HTTPError(400, "count must be a whole number, 0 or more");
    c.loseInputReplies = count;
    sendJSON(res, 200, { count });
  });

  // {"name", "seconds"}: cuts every open stream, then refuses every new
  // request to the computer for that long (0 ends a refusal early).
  route("POST", /^\/__test\/outage$/, async (req, res) => {
    const { name, seconds } = (await readJSON(req)) ?? {};
    const c = byName(name);
    if (typeof seconds !== "number" || !(seconds >= 0)) throw new HTTPError(400, "seconds must be a number, 0 or more");
    c.refuseUntil = Date.now() + seconds * 1000;
    sendJSON(res, 200, { cut: cutStreams(c), until: new Date(c.refuseUntil).toISOString() });
  });
}
