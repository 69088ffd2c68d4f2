// Small helpers shared by the servers.
export function sendJSON(res, status, body, headers = {}) {
  const data = body === undefined ? "" : JSON.stringify(body);
  res.writeHead(status, { "content-type": "application/json", "content-length": Buffer.byteLength(data), ...headers });
  res.end(data);
}

// The control API's error body.
export function sendError(res, status, message, extra = {}) {
  sendJSON(res, status, { code: status, message, ...extra });
}

export class HTTPError extends Error {
  constructor(status, message, extra = {}) {
    super(message);
    this.status = status;
    this.extra = extra;
  }
}

// Reads a JSON request body of at most `limit` bytes; an empty body is null.
export async function readJSON(req, limit = 1 << 20) {
  const parts = [];
  let size = 0;
  for await (const chunk of req) {
    size += chunk.length;
    if (size > limit) throw new HTTPError(413, "request body too large");
    parts.push(chunk);
  }
  const text = Buffer.concat(parts).toString().trim();
  if (!text) return null;
  try {
    return JSON.parse(text);
  } catch {
    throw new HTTPError(400, "request body is not valid JSON");
  }
}

export function listenLoopback(server, port = 0, host = "127.0.0.1") {
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, host, () => {
      server.off("error", reject);
      resolve(server.address().port);
    });
  });
}
