# A web server for the forward tests, started inside a computer.
#
# Serves /hello, /events (one event, then the next once /go was asked for)
# and /go on the computer's own address. It answers "ready" only once it
# listens, then leaves its pid behind and goes on in the background.
# Also /file (ranges honoured, unless If-Range names another version than
# its "v1"), /ws (a WebSocket echo), the page at / with its stylesheet and
# script, and on the next port the standard library's file server, which
# ignores Range, serving data.bin.
import base64, hashlib, http.server, os, re, sys, threading
go = threading.Event()
DATA = bytes(range(256)) * 64
# A page that needs every kind of traffic a browser makes: a stylesheet,
# a script, a WebSocket and an event stream.
PAGE = {
    "/": ("text/html; charset=utf-8", b"""<!doctype html><title>inside</title><link rel="stylesheet" href="/style.css">
<h1 id="styled">styled</h1><p id="script">no script</p><p id="ws">no socket</p><p id="sse">no events</p>
<script src="/app.js"></script>"""),
    "/style.css": ("text/css", b"#styled { color: rgb(1, 2, 3); }"),
    "/app.js": ("text/javascript", b"""
document.getElementById("script").textContent = "script ran";
const ws = new WebSocket("ws://" + location.host + "/ws");
ws.onopen = () => ws.send("hello");
ws.onmessage = (e) => { document.getElementById("ws").textContent = "socket: " + e.data; ws.close(); };
const es = new EventSource("/events");
es.onmessage = (e) => { document.getElementById("sse").textContent = "events: " + e.data; es.close(); };
"""),
}
open("data.bin", "wb").write(DATA)
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def do_GET(self):
        if self.path == "/file":
            m = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
            if m and self.headers.get("If-Range") in (None, '"v1"'):
                a = int(m[1]); b = int(m[2]) if m[2] else len(DATA) - 1
                body = DATA[a:b + 1]
                self.send_response(206); self.send_header("Content-Range", "bytes %d-%d/%d" % (a, b, len(DATA)))
            else:
                body = DATA; self.send_response(200)
            self.send_header("ETag", '"v1"'); self.send_header("Content-Length", str(len(body))); self.end_headers()
            self.wfile.write(body)
        elif self.path == "/ws":
            key = self.headers["Sec-WebSocket-Key"] + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
            self.send_response(101); self.send_header("Upgrade", "websocket"); self.send_header("Connection", "Upgrade")
            self.send_header("Sec-WebSocket-Accept", base64.b64encode(hashlib.sha1(key.encode()).digest()).decode())
            self.end_headers(); self.wfile.flush()
            while True:
                h = self.rfile.read(2)
                if len(h) < 2 or h[0] & 15 == 8: break
                mask = self.rfile.read(4)
                data = bytes(b ^ mask[i % 4] for i, b in enumerate(self.rfile.read(h[1] & 127)))
                self.wfile.write(bytes([h[0], len(data)]) + data); self.wfile.flush()
            self.close_connection = True
        elif self.path in PAGE:
            kind, body = PAGE[self.path]
            self.send_response(200); self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body))); self.end_headers(); self.wfile.write(body)
        elif self.path == "/hello":
            body = b"hello from inside"
            self.send_response(200); self.send_header("Content-Length", str(len(body))); self.end_headers()
            self.wfile.write(body)
        elif self.path == "/go":
            go.set(); self.send_response(204); self.end_headers()
        else:
            self.send_response(200); self.send_header("Content-Type", "text/event-stream")
            self.send_header("Transfer-Encoding", "chunked"); self.end_headers()
            def chunk(b):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(b), b)); self.wfile.flush()
            chunk(b"data: one\n\n"); go.wait(60); chunk(b"data: two\n\n"); chunk(b"")
srv = http.server.ThreadingHTTPServer((os.environ["VELMORANE_LOCAL_ADDR"], int(sys.argv[1])), H)
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *a): pass
files = http.server.ThreadingHTTPServer((os.environ["VELMORANE_LOCAL_ADDR"], int(sys.argv[1]) + 1), Quiet)
if os.fork():
    print("ready", flush=True); os._exit(0)
os.setsid()
open("server.pid", "w").write(str(os.getpid()))
fd = os.open(os.devnull, os.O_RDWR)
for i in (0, 1, 2): os.dup2(fd, i)
threading.Thread(target=files.serve_forever, daemon=True).start()
srv.serve_forever()
