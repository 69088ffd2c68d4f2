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
#include "local_files.h"

namespace {

using e2e::velmorane;
using nlohmann::json;

// The web server the tests start inside (tests/forward_server.py).
const std::string server = e2e::slurp(VELMORANE_SOURCE_DIR "/tests/forward_server.py");

// Tests call serve() themselves once the Box stands. env is built from account and record from
// account and name, so the order of the members matters.
struct Box {
  e2e::Account account = e2e::signedIn();
  std::string name = "web-" + e2e::randomHex(6);
  json record = e2e::create(account, name);
  e2e::Env env = e2e::envWith(account.state);
  // Four hex digits give 0 to 65535, and the remainder puts the port between 20000 and 39999: ffff
  // becomes 25535. Picking at random makes it unlikely that two tests meet on one port.
  int port = 20000 + static_cast<int>(std::stoul(e2e::randomHex(4), nullptr, 16) % 20000);

  // Starts the server inside, through exec -i and exec.
  void serve() {
    auto put = velmorane({"exec", "-i", name, "--", "sh", "-c", "cat > server.py"}, env, server);
    // A fatal assertion leaves serve() but not the test that called it; the test goes on and fails
    // at its own checks.
    ASSERT_EQ(put.code, 0) << put.err;
    auto run = velmorane({"exec", name, "--", "python3", "server.py", std::to_string(port)}, env);
    ASSERT_EQ(run.code, 0) << run.err;
    // The command has to end with the server still running: exec returns after "ready", and the
    // requests come later.
    ASSERT_EQ(run.out, "ready\n");
  }
  // Runs while env and name still exist, and ignores the result, so it does no harm when the
  // server was never started.
  ~Box() { velmorane({"exec", name, "--", "sh", "-c", "kill $(cat server.pid)"}, env); }
};

TEST(Forward, AServerInsideAnswersHereAndStreamsInPieces) {
  Box box;
  box.serve();
  e2e::BrowserStub browser;
  // Local port 0 asks for any free one, so the real number has to be read from the output.
  std::string spec = std::to_string(box.port) + ":0";
  e2e::Pty pty({"forward", box.name, spec, "--open"}, browser.on(box.env));
  std::string tail = " \u2192 " + box.name + ":" + std::to_string(box.port);
  ASSERT_TRUE(pty.waitFor(tail)) << pty.output();
  std::smatch m;
  // A named copy, because the match keeps iterators into the string it searched.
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
  // If the forward held the reply back until it was complete, this callback would not run, /go
  // would not be asked for and the second event would not come. The request needs a client of its
  // own, as here is still busy with /events.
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
  // The second event may come split up, so the remaining pieces are joined before comparing.
  for (size_t i = 1; i < pieces.size(); i++) rest += pieces[i];
  EXPECT_EQ(rest, "data: two\n\n");

  // Ctrl-C typed at the terminal; it has to end the forward with exit code 0.
  pty.send("\x03");
  EXPECT_EQ(pty.wait(), 0) << pty.output();
}

// The computer's replies arrive exactly as its servers sent them, whatever
// the request asked of ranges, and a WebSocket works through the forward.
TEST(Forward, RepliesPassAsSentRangesAndWebSocketsIncluded) {
  Box box;
  box.serve();
  // The second forward goes to the next port up, where the server without ranges answers.
  std::string app = std::to_string(box.port), files = std::to_string(box.port + 1);
  e2e::Pty pty({"forward", box.name, app + ":0", files + ":0"}, box.env);
  ASSERT_TRUE(pty.waitFor(box.name + ":" + files)) << pty.output();
  auto localOf = [&](const std::string& port) {
    std::smatch m;
    std::string out = pty.output();
    EXPECT_TRUE(std::regex_search(out, m, std::regex("http://127\\.0\\.0\\.1:(\\d+) \u2192 " + box.name + ":" + port)));
    // Gives 0 when the line is not found, as an assertion that returns is not possible in a lambda
    // with a value.
    return m.empty() ? 0 : std::stoi(m[1]);
  };
  int appHere = localOf(app), filesHere = localOf(files);
  std::string data;
  // 64 rounds of all 256 byte values make 16384 bytes, so bytes=16000- leaves 384. A byte that was
  // altered or dropped on the way would show.
  for (int i = 0; i < 64; i++)
    for (int b = 0; b < 256; b++) data += static_cast<char>(b);

  struct Case {
    int port;
    std::string path;
    httplib::Headers ask;
    int status;
    std::string body;
  } cases[] = {
      {filesHere, "/data.bin", {{"Range", "bytes=100-"}}, 200, data},  // a resumed download from a server without ranges
      {appHere, "/file", {{"Range", "bytes=100-199"}}, 206, data.substr(100, 100)},
      {appHere, "/file", {{"Range", "bytes=16000-"}, {"If-Range", "\"v1\""}}, 206, data.substr(16000)},
      {appHere, "/file", {{"Range", "bytes=100-199"}, {"If-Range", "\"v0\""}}, 200, data},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.ask.begin()->second);
    auto res = httplib::Client("127.0.0.1", c.port).Get(c.path, c.ask);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    // EXPECT_TRUE on the comparison prints just the size on failure, not 16 KB of binary.
    EXPECT_TRUE(res->body == c.body) << res->body.size() << " bytes";
    // A partial reply has the header exactly once and a full one has none, so the forward may
    // neither add its own nor drop the server's.
    EXPECT_EQ(res->get_header_value_count("Content-Range"), c.status == 206 ? 1u : 0u);
  }

  // The handshake's example key of the WebSocket standard, with its answer.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(appHere));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // After 20 seconds without data read fails and readUntil returns what it has, so a silent
  // forward fails the test instead of hanging it.
  timeval limit{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // Returns all it has read, even beyond what done asked for. Nothing is kept for the next call,
  // which works because the test waits for one answer before it sends again.
  auto readUntil = [&](auto done) {
    std::string in;
    char buf[4096];
    while (!done(in)) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
    }
    return in;
  };
  std::string hello = "GET /ws HTTP/1.1\r\nHost: here\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  ASSERT_EQ(write(fd, hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));
  std::string head = readUntil([](const std::string& in) { return in.find("\r\n\r\n") != std::string::npos; });
  EXPECT_EQ(head.rfind("HTTP/1.1 101 ", 0), 0u) << head;
  EXPECT_NE(head.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos) << head;
  // The second text looks like an HTTP request: after the upgrade the forward must pass bytes on
  // without reading them as one.
  for (std::string text : {"hello through the forward", "GET / HTTP/1.1\r\n\r\n"}) {
    // A final text frame, 0x81, then the mask bit with the length, then the mask 1 2 3 4. The
    // single length byte is enough up to 125; the first text has 25 bytes, giving 0x99.
    std::string frame = {'\x81', static_cast<char>(0x80 | text.size()), 1, 2, 3, 4};
    for (size_t i = 0; i < text.size(); i++) frame += static_cast<char>(text[i] ^ (1 + i % 4));
    ASSERT_EQ(write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    // The server's frames are not masked, so the echo has a header of 2 bytes and then the plain
    // text.
    std::string echo = readUntil([&](const std::string& in) { return in.size() >= 2 + text.size(); });
    std::string want = {'\x81', static_cast<char>(text.size())};
    EXPECT_EQ(echo, want + text);
  }
  close(fd);
  pty.send("\x03");
  EXPECT_EQ(pty.wait(), 0) << pty.output();
}

TEST(Forward, TheJSONFormListsEveryForwardAndBadPortsAreRefused) {
  Box box;
  box.serve();
  e2e::Pty pty({"forward", "--json", box.name, std::to_string(box.port) + ":0", "9:0"}, box.env);
  ASSERT_TRUE(pty.waitFor("\"id\"")) << pty.output();
  // The terminal turns line ends into \r\n, and only the outermost brace stands at the start of a
  // line. Parsing after "id" alone could meet half a document.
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
  // Has to run before the Ctrl-C below, while the first forward still holds the port.
  EXPECT_EQ(busy.code, 1);
  EXPECT_EQ(busy.err, "velmorane: port " + std::to_string(local) + " is busy on this machine\n");
  pty.send("\x03");
  EXPECT_EQ(pty.wait(), 0) << pty.output();

  // These are refused with exit code 2. A lone 80 means local port 80 too, and the suggestion adds
  // 8000: 80 becomes 8080 and 443 becomes 8443. In the last case the computer's ports differ, but
  // the local one is the same.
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
