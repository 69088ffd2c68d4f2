// The computer proxy: one port for every computer. Requests name their
// computer and port in headers; port 49983 is the computer's agent, every
// other port is forwarded to the computer's own loopback address.
import http from "node:http";
import net from "node:net";
import { sendError } from "../http.js";
import { filesHandler } from "./files.js";
import { admitted } from "./reattach.js";

export const AGENT_PORT = "49983";
const USERS = new Set(["user", "root"]);

function basicUser(header) {
  const m = /^Basic\s+(\S+)$/i.exec(header || "");
  if (!m) return null;
  const text = Buffer.from(m[1], "base64").toString();
  const i = text.indexOf(":");
  return i < 0 ? null : text.slice(0, i);
}

export function proxyHandler(cloud, agent) {
  return (req, res) => {
    const url = new URL(req.url, "http://x");
    cloud.count("sandbox", req.method, url.pathname);
    const id = req.headers["e2b-sandbox-id"];
    const port = req.headers["e2b-sandbox-port"];
    if (!id) return sendError(res, 400, "no computer named: set E2b-Sandbox-Id and E2b-Sandbox-Port");
    const c = cloud.computers.get(id);
    if (!c) return sendError(res, 404, `computer ${id} not found`);
    if (!/^\d{1,5}$/.test(port || "") || Number(port) < 1 || Number(port) > 65535) {
      return sendError(res, 400, "E2b-Sandbox-Port must be a port number");
    }
    cloud.tick();
    if (!admitted(c, req, res)) return;
    // A stopped computer's agent is not there to answer: the proxy reports
    // a bad gateway, as for any machine that is down.
    if (c.state !== "running") return sendError(res, 502, `computer ${id} is not running`);

    if (port === AGENT_PORT) {
      if (req.headers["x-access-token"] !== c.envdAccessToken) return sendError(res, 401, "invalid access token for this computer");
      const user = basicUser(req.headers.authorization);
      if (!USERS.has(user)) return sendError(res, 401, 'Basic credentials must name the user "user" or "root"');
      if (url.pathname === "/files") return filesHandler(c, req, res, url, user);
      if (url.pathname === "/health") {
        res.writeHead(204);
        return res.end();
      }
      if (url.pathname.startsWith("/process.Process/")) {
        req.localcloudTarget = { c, user, socket: req.socket };
        return agent(req, res);
      }
      return sendError(res, 404, `no route ${url.pathname}`);
    }

    if (c.trafficAccessToken && req.headers["e2b-traffic-access-token"] !== c.trafficAccessToken) {
      return sendError(res, 403, "invalid traffic access token for this computer");
    }
    forward(c, Number(port), req, res);
  };
}

function forward(c, port, req, res) {
  const headers = { ...req.headers };
  delete headers["e2b-sandbox-id"];
  delete headers["e2b-sandbox-port"];
  delete headers["e2b-traffic-access-token"];
  const out = http.request({ host: c.addr, port, method: req.method, path: req.url, headers }, (up) => {
    res.writeHead(up.statusCode, up.statusMessage, up.headers);
    up.pipe(res);
    up.on("error", () => res.destroy());
  });
  out.on("error", (e) => {
    if (res.headersSent) return res.destroy();
    sendError(res, 502, `port ${port} of the computer does not answer (${e.code || e.message})`);
  });
  req.pipe(out);
  res.on("close", () => {
    if (!res.writableFinished) out.destroy();
  });
}

// An upgrade (a WebSocket) to a port of a computer: routed and checked as
// any request, then the two connections are joined byte for byte, so the
// computer's own answer (101, or a refusal) reaches the client.
export function proxyUpgrade(cloud) {
  return (req, socket, head) => {
    socket.on("error", () => socket.destroy());
    const refuse = (status, message) => {
      const body = JSON.stringify({ code: status, message });
      socket.end(
        `HTTP/1.1 ${status} ${http.STATUS_CODES[status]}\r\nContent-Type: application/json\r\n` +
          `Content-Length: ${Buffer.byteLength(body)}\r\nConnection: close\r\n\r\n${body}`,
      );
    };
    const url = new URL(req.url, "http://x");
    cloud.count("sandbox", req.method, url.pathname);
    const id = req.headers["e2b-sandbox-id"];
    const port = req.headers["e2b-sandbox-port"];
    const c = id && cloud.computers.get(id);
    if (!c) return refuse(id ? 404 : 400, id ? `computer ${id} not found` : "no computer named");
    if (!/^\d{1,5}$/.test(port || "") || Number(port) < 1 || Number(port) > 65535 || port === AGENT_PORT) {
      return refuse(400, "E2b-Sandbox-Port must be a port of the computer's own servers");
    }
    if (c.refuseUntil && Date.now() < c.refuseUntil) return socket.destroy();
    if (c.state !== "running") return refuse(502, `computer ${id} is not running`);
    if (c.trafficAccessToken && req.headers["e2b-traffic-access-token"] !== c.trafficAccessToken) {
      return refuse(403, "invalid traffic access token for this computer");
    }
    cloud.tick();
    const up = net.connect({ host: c.addr, port: Number(port) }, () => {
      let text = `${req.method} ${req.url} HTTP/${req.httpVersion}\r\n`;
      for (let i = 0; i < req.rawHeaders.length; i += 2) {
        if (/^e2b-(sandbox-id|sandbox-port|traffic-access-token)$/i.test(req.rawHeaders[i])) continue;
        text += `${req.rawHeaders[i]}: ${req.rawHeaders[i + 1]}\r\n`;
      }
      up.write(text + "\r\n");
      if (head.length) up.write(head);
      up.pipe(socket);
      socket.pipe(up);
    });
    up.on("error", (e) => {
      if (up.bytesRead === 0 && up.bytesWritten === 0) refuse(502, `port ${port} of the computer does not answer (${e.code || e.message})`);
      else socket.destroy();
    });
    socket.on("close", () => up.destroy());
  };
}
