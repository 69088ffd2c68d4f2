// velmorane forward against the local service: a web server started inside
// a computer answers on this machine, a streamed reply arrives in pieces,
// and the ports this side refuses are refused with their messages.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>
#include <httplib.h>

#include "browser_stub.h"
#include "fixtures.h"
#include "harness.h"

namespace {

using e2e::velmorane;
using nlohmann::json;

// Serves /hello, /events (one event, then the next once /go was asked for)
// and /go on the computer's own address. It answers "ready" only once it
// listens, then leaves its pid behind and goes on in the background.
const char* server = R"(import http.server, os, sys, threading
go = threading.Event()
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def do_GET(self):
        if self.path == "/hello":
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
if os.fork():
    print("ready", flush=True); os._exit(0)
os.setsid()
open("server.pid", "w").write(str(os.getpid()))
fd = os.open(os.devnull, os.O_RDWR)
for i in (0, 1, 2): os.dup2(fd, i)
srv.serve_forever()
)";

struct Box {
  e2e::Account account = e2e::signedIn();
  std::string name = "web-" + e2e::randomHex(6);
  json record = e2e::create(account, name);
  e2e::Env env = e2e::envWith(account.state);
  int port = 20000 + static_cast<int>(std::stoul(e2e::randomHex(4), nullptr, 16) % 20000);

  // Starts the server inside, through exec -i and exec.
  void serve() {
    auto put = velmorane({"exec", "-i", name, "--", "sh", "-c", "cat > server.py"}, env, server);
    ASSERT_EQ(put.code, 0) << put.err;
    auto run = velmorane({"exec", name, "--", "python3", "server.py", std::to_string(port)}, env);
    ASSERT_EQ(run.code, 0) << run.err;
    ASSERT_EQ(run.out, "ready\n");
  }
  ~Box() { velmorane({"exec", name, "--", "sh", "-c", "kill $(cat server.pid)"}, env); }
};

TEST(Forward, AServerInsideAnswersHereAndStreamsInPieces) {
  Box box;
  box.serve();
  e2e::BrowserStub browser;
  std::string spec = std::to_string(box.port) + ":0";
  e2e::Pty pty({"forward", box.name, spec, "--open"}, browser.on(box.env));
  std::string tail = " \u2192 " + box.name + ":" + std::to_string(box.port);
  ASSERT_TRUE(pty.waitFor(tail)) << pty.output();
  std::smatch m;
  std::string out = pty.output();
  ASSERT_TRUE(std::regex_search(out, m, std::regex("http://127\\.0\\.0\\.1:(\\d+)" + tail))) << out;
  int local = std::stoi(m[1]);
  EXPECT_NE(local, 0);
  EXPECT_EQ(browser.firstOpened(), "http://127.0.0.1:" + std::to_string(local) + "\n");

  httplib::Client here("127.0.0.1", local);
  auto hello = here.Get("/hello");
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->status, 200);
  EXPECT_EQ(hello->body, "hello from inside");

  // The second event is only sent once the first has come through here.
  std::vector<std::string> pieces;
  auto events = here.Get("/events", [&](const char* data, size_t n) {
    pieces.emplace_back(data, n);
    if (pieces.size() == 1) {
      httplib::Client other("127.0.0.1", local);
      EXPECT_TRUE(other.Get("/go"));
    }
    return true;
  });
  ASSERT_TRUE(events);
  ASSERT_GE(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], "data: one\n\n");
  std::string rest;
  for (size_t i = 1; i < pieces.size(); i++) rest += pieces[i];
  EXPECT_EQ(rest, "data: two\n\n");

  pty.send("\x03");
  EXPECT_EQ(pty.wait(), 0) << pty.output();
}

TEST(Forward, TheJSONFormListsEveryForwardAndBadPortsAreRefused) {
  Box box;
  box.serve();
  e2e::Pty pty({"forward", "--json", box.name, std::to_string(box.port) + ":0", "9:0"}, box.env);
  ASSERT_TRUE(pty.waitFor("\"id\"")) << pty.output();
  ASSERT_TRUE(pty.waitFor("\r\n}\r\n")) << pty.output();  // the document's own end
  std::string out = pty.output();
  json doc = json::parse(out.substr(out.find('{')));
  EXPECT_EQ(doc.at("id"), box.name);
  ASSERT_EQ(doc.at("forwards").size(), 2u);
  json first = doc.at("forwards")[0];
  EXPECT_EQ(first.at("port"), box.port);
  int local = first.at("local_port");
  EXPECT_EQ(first.at("url"), "http://127.0.0.1:" + std::to_string(local));
  EXPECT_EQ(doc.at("forwards")[1].at("port"), 9);
  auto hello = httplib::Client("127.0.0.1", local).Get("/hello");
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->body, "hello from inside");

  // Busy: the port this forward holds.
  auto busy = velmorane({"forward", box.name, std::to_string(box.port) + ":" + std::to_string(local)}, box.env);
  EXPECT_EQ(busy.code, 1);
  EXPECT_EQ(busy.err, "velmorane: port " + std::to_string(local) + " is busy on this machine\n");
  pty.send("\x03");
  EXPECT_EQ(pty.wait(), 0) << pty.output();

  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"forward", box.name}, "usage: velmorane forward <name> PORT[:LOCALPORT]... [--open]"},
      {{"forward", box.name, "80"}, "\"80\": local port 80 is below 1024; pick one above, e.g. 80:8080"},
      {{"forward", box.name, "8000:443"}, "\"8000:443\": local port 443 is below 1024; pick one above, e.g. 8000:8443"},
      {{"forward", box.name, "http"}, "\"http\": the computer's port must be a number from 1 to 65535"},
      {{"forward", box.name, "8000:x"}, "\"8000:x\": the local port must be a number from 1024 to 65535, or 0 for any"},
      {{"forward", box.name, "8000:9000", "8001:9000"}, "local port 9000 is given twice"},
  };
  for (const auto& c : cases) {
    auto r = velmorane(c.args, box.env);
    EXPECT_EQ(r.code, 2) << c.error;
    EXPECT_EQ(r.err, "velmorane: " + c.error + "\n");
  }
}

}  // namespace
