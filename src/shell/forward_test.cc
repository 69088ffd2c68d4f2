/*
 * Runs real forwarders on loopback ports and checks what passes between a client playing the
 * browser and a local server playing the computer proxy. The fixture points VELMORANE_SANDBOX_URL
 * at its own server; a test that needs another far end sets the variable again before it starts a
 * forwarder, since the address is taken then and kept. Nothing stops a forwarder, so each one runs
 * on a port of its own until the process ends. In the streaming tests a gate makes one side wait
 * for the other, and the recorded request is shared under a mutex.
 */
#include "shell/forward.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "net/test_server.h"
#include "shell/ports_test.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
using testing::connects;
using testing::freePort;
using testing::Listener;

// Stands in for the computer proxy: records what reaches it.
class Forwarder : public ::testing::Test {
 protected:
  void SetUp() override {
    auto record = [this](const httplib::Request& req) {
      std::lock_guard lock(mu);
      seen = req;
    };
    // The handler outlives SetUp, so it copies record; a reference to that local would dangle by
    // the first request.
    proxy.server().Get("/base/callback", [=](const httplib::Request& req, httplib::Response& res) {
      record(req);
      // The forwarder's own answers are 400 and 502 in text/plain, so this status and type can
      // only have come from here.
      res.status = 201;
      res.set_header("X-From-Computer", "yes");
      res.set_content("signed in", "text/html");
    });
    proxyURL = proxy.start();
    ASSERT_FALSE(proxyURL.empty());
    // The path and its trailing slash are part of the test: "/base/" joined with "/callback" must
    // arrive as "/base/callback".
    setenv("VELMORANE_SANDBOX_URL", (proxyURL + "/base/").c_str(), 1);
  }
  void TearDown() override { unsetenv("VELMORANE_SANDBOX_URL"); }

  // A new forwarder for c on a free port.
  int forwarder(const api::Computer& c) {
    int port = freePort();
    // One number is both the local port and the port inside the computer, which is why the routing
    // header can be compared with it later.
    core::Error err = forwardPort(c, port);
    // ASSERT_* needs a void function, so a failure is only recorded here and the caller still gets
    // the port.
    EXPECT_FALSE(err) << err.message();
    return port;
  }

  std::string proxyURL;
  std::mutex mu;
  // The latest request to /base/callback, written on a server thread and so touched only with mu
  // held.
  httplib::Request seen;
  // Declared last, so it is destroyed first, while the mu and seen its handler uses still exist.
  net::testing::LoopbackServer proxy;
};

TEST_F(Forwarder, RoutesIntoItsComputerWithoutTheAgentsCredentials) {
  struct Case {
    std::string traffic;
  };
  // With an empty traffic token the header must be left out altogether, not sent with an empty
  // value.
  for (const Case& c : {Case{"ta_traffic"}, Case{""}}) {
    SCOPED_TRACE("traffic token: " + c.traffic);
    api::Computer computer;
    computer.ID = "i123";
    computer.Token = "ea_agent_secret";
    computer.Traffic = c.traffic;
    int port = forwarder(computer);

    httplib::Client browser("127.0.0.1", port);
    // The browser sends routing headers of its own. They must be replaced, not joined by a second
    // copy, hence the counts of 1 below.
    auto res = browser.Get("/callback?code=abc&state=s%20t",
                           {{"Authorization", "Bearer from-the-browser"},
                            {"E2b-Sandbox-Id", "someone-elses"},
                            {"E2b-Sandbox-Port", "49983"},
                            {"X-Tool", "kept"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 201);
    EXPECT_EQ(res->body, "signed in");
    EXPECT_EQ(res->get_header_value("X-From-Computer"), "yes");
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html");

    std::lock_guard lock(mu);
    EXPECT_EQ(seen.path, "/base/callback");
    EXPECT_EQ(seen.get_param_value("code"), "abc");
    // The server decodes the query once, so "s%20t" reads as "s t" only if the forwarder left the
    // escape as it was.
    EXPECT_EQ(seen.get_param_value("state"), "s t");
    EXPECT_EQ(seen.get_header_value_count("E2b-Sandbox-Id"), 1u);
    EXPECT_EQ(seen.get_header_value("E2b-Sandbox-Id"), "i123");
    EXPECT_EQ(seen.get_header_value_count("E2b-Sandbox-Port"), 1u);
    EXPECT_EQ(seen.get_header_value("E2b-Sandbox-Port"), std::to_string(port));
    EXPECT_EQ(seen.get_header_value_count("E2b-Traffic-Access-Token"), c.traffic.empty() ? 0u : 1u);
    EXPECT_EQ(seen.get_header_value("E2b-Traffic-Access-Token"), c.traffic);
    // The browser's own headers pass; nothing of the agent and nothing
    // about the browser's address is added.
    EXPECT_EQ(seen.get_header_value("Authorization"), "Bearer from-the-browser");
    EXPECT_EQ(seen.get_header_value("X-Tool"), "kept");
    EXPECT_FALSE(seen.has_header("X-Access-Token"));
    EXPECT_FALSE(seen.has_header("X-Forwarded-For"));
    EXPECT_FALSE(seen.has_header("Forwarded"));
    EXPECT_EQ(seen.get_header_value("Host"), proxyURL.substr(7));
    // The local server's notes about the browser's address stay local: the
    // only ones here are the stand-in's own.
    EXPECT_EQ(seen.get_header_value_count("REMOTE_ADDR"), 1u);
    EXPECT_EQ(seen.get_header_value_count("REMOTE_PORT"), 1u);
  }
}

TEST_F(Forwarder, ListensOnTheLoopbackAddressOnlyAndNeverSharesAPort) {
  api::Computer computer;
  computer.ID = "i1";
  int port = forwarder(computer);
  EXPECT_TRUE(connects("127.0.0.1", port));
  // Any other address of this machine (127.0.0.2 is one, on the loopback
  // interface) is not listened on.
  EXPECT_FALSE(connects("127.0.0.2", port));

  // A port someone listens on, even one that offers to share it, is busy.
  Listener taken("127.0.0.1", 0, /*sharePort=*/true);
  ASSERT_GT(taken.port, 0);
  // In turn: another listener's port, a running forwarder's port, and two numbers outside 1 to
  // 65535. To serveForward a local port of 0 means any free one, so forwardPort has to turn it
  // down itself.
  for (int p : {taken.port, port, 70000, 0}) {
    core::Error err = forwardPort(computer, p);
    ASSERT_TRUE(err) << p;
    EXPECT_EQ(err.message(), "port " + std::to_string(p) + " is busy on this machine");
  }
}

TEST_F(Forwarder, RoutingValuesThatWouldAddHeadersAreRefused) {
  struct Case {
    std::string id, traffic, header;
  };
  // Each value holds a line break that would end its header and begin another, once as CRLF and
  // once as a bare LF.
  for (const Case& c : {Case{"i1\r\nX-Injected: yes", "", "E2b-Sandbox-Id"},
                        Case{"i1", "ta_traffic\nX-Injected: yes", "E2b-Traffic-Access-Token"}}) {
    api::Computer computer;
    computer.ID = c.id;
    computer.Traffic = c.traffic;
    int port = freePort();
    core::Error err = forwardPort(computer, port);
    ASSERT_TRUE(err) << c.header;
    EXPECT_EQ(err.message(), "invalid value for header " + c.header);
    // serveForward checks the header values before it opens the listener, so a refusal leaves the
    // port untouched.
    EXPECT_FALSE(connects("127.0.0.1", port)) << "nothing listens for it";
  }
}

TEST_F(Forwarder, AComputerThatDoesNotAnswerIsABadGateway) {
  // With no listener there, connecting to the proxy fails. The browser is still accepted, because
  // the relay opens the proxy connection only once it has a request to send.
  int closed = freePort();
  setenv("VELMORANE_SANDBOX_URL", ("http://127.0.0.1:" + std::to_string(closed)).c_str(), 1);
  api::Computer computer;
  computer.ID = "i1";
  int port = forwarder(computer);
  httplib::Client browser("127.0.0.1", port);
  auto res = browser.Get("/callback");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 502);
}

// One side of a stream waits for the other to have seen the first part: if
// anything in between kept the body until its end, the wait would run out.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mu);
    // Gives up after 10 seconds and returns false, so a held-back stream fails an expectation
    // instead of hanging. The predicate also covers a release that came before the wait.
    return cv.wait_for(lock, 10s, [&] { return open; });
  }
};

// The byte expected at offset i, so neither end has to hold the whole body. The i / 4096 term
// breaks the 26-letter cycle: losing 4096 bytes shifts each later letter by (4096 * 7 + 1) % 26 =
// 21 places, which the comparison notices.
char patternAt(size_t i) { return static_cast<char>('a' + (i * 7 + i / 4096) % 26); }

TEST_F(Forwarder, ALargeReplyStreamsThroughAsItIsMade) {
  // 48 MiB is far more than the 256 KiB the forwarder holds in each direction, so the reply has to
  // flow through it while being made.
  const size_t first = size_t{1} << 20, total = size_t{48} << 20;
  Gate clientHasFirst;
  bool gateHeld = true;
  proxy.server().Get("/base/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
      // Chunks are 64 KiB, so after 16 of them offset is exactly 1 MiB. The rest is held back
      // until the browser has read that much.
      if (offset == first && !clientHasFirst.wait()) gateHeld = false;
      if (offset >= total) {
        sink.done();
        return true;
      }
      std::string chunk(std::min<size_t>(64 << 10, total - offset), '\0');
      for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = patternAt(offset + i);
      return sink.write(chunk.data(), chunk.size());
    });
  });
  api::Computer computer;
  computer.ID = "i1";
  int port = forwarder(computer);

  httplib::Client browser("127.0.0.1", port);
  // Longer than the gate's 10 seconds, so that a stuck stream shows up in gateHeld before the
  // client times out.
  browser.set_read_timeout(30s);
  size_t got = 0;
  bool intact = true;
  auto res = browser.Get("/big", {{"Accept-Encoding", "gzip"}}, [&](const char* data, size_t n) {
    for (size_t i = 0; i < n; ++i) intact = intact && data[i] == patternAt(got + i);
    got += n;
    if (got >= first) clientHasFirst.release();
    return true;
  });
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(gateHeld) << "the first megabyte did not reach the browser before the rest was made";
  EXPECT_EQ(got, total);
  EXPECT_TRUE(intact);
  // The request offered gzip, so a compression added on the way would show here.
  EXPECT_FALSE(res->has_header("Content-Encoding"));
}

TEST_F(Forwarder, ARequestBodyStreamsIn) {
  Gate computerHasFirst;
  size_t received = 0;
  proxy.server().Post("/base/upload", [&](const httplib::Request&, httplib::Response& res,
                                          const httplib::ContentReader& reader) {
    reader([&](const char*, size_t n) {
      received += n;
      // Pieces come in sizes the reader picks, so the test is for at least 100000; releasing again
      // changes nothing.
      if (received >= 100000) computerHasFirst.release();
      return true;
    });
    res.set_content(std::to_string(received), "text/plain");
  });
  api::Computer computer;
  computer.ID = "i1";
  int port = forwarder(computer);

  httplib::Client browser("127.0.0.1", port);
  bool gateHeld = true;
  auto res = browser.Post(
      "/upload",
      [&](size_t offset, httplib::DataSink& sink) {
        // Parts are 50000 bytes, so offset is exactly 100000 after two. The third is held until
        // the far end has received both.
        if (offset == 100000 && !computerHasFirst.wait()) gateHeld = false;
        if (offset >= 3000000) {
          sink.done();
          return true;
        }
        std::string part(50000, 'x');
        return sink.write(part.data(), part.size());
      },
      "application/octet-stream");
  ASSERT_TRUE(res);
  EXPECT_TRUE(gateHeld) << "the start of the body did not reach the computer before the rest was sent";
  EXPECT_EQ(res->status, 200);
  // The far end's own count, sent back as text: 60 parts of 50000 bytes.
  EXPECT_EQ(res->body, "3000000");
}

// The reply leaves exactly as the computer framed it: a part already cut to
// the asked range is not cut again, a text body is not compressed again.
TEST_F(Forwarder, TheReplyIsPassedOnAsTheComputerSentIt) {
  struct Case {
    std::string name;
    httplib::Headers ask;
    std::string reply;
    int status;
    std::string body;
    std::vector<std::string> absent = {};  // headers the computer did not send, so neither does the forwarder
    bool head = false;
  };
  const Case cases[] = {
      {"range", {{"Range", "bytes=2-5"}},
       "HTTP/1.1 206 Partial Content\r\nContent-Type: text/plain\r\nContent-Range: bytes 2-5/10\r\n"
       "Content-Length: 4\r\n\r\n2345",
       206, "2345"},
      {"range ignored", {{"Range", "bytes=2-5"}, {"If-Range", "\"v1\""}},
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n\r\n0123456789", 200, "0123456789",
       {"Content-Range"}},
      {"open range", {{"Range", "bytes=7-"}},
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 7-9/10\r\nContent-Length: 3\r\n\r\n789", 206, "789"},
      {"chunked text", {{"Accept-Encoding", "gzip, br"}},
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
       "6\r\nhello,\r\n9\r\n computer\r\n0\r\n\r\n",
       200, "hello, computer"},
      {"no content", {}, "HTTP/1.1 204 No Content\r\nX-Done: 1\r\n\r\n", 204, "", {"Content-Type", "Content-Length"}},
      {"untyped", {}, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, "hello", {"Content-Type"}},
      {"untyped chunks", {}, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 200,
       "hello", {"Content-Type", "Content-Length"}},
      {"head", {}, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", 200, "", {"Content-Type", "Accept-Ranges"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reply is handed over as whole text, framing included, where an HTTP server library could
    // add or change headers.
    net::testing::RawServer computerSide;
    computerSide.answerOnce(c.reply);
    setenv("VELMORANE_SANDBOX_URL", computerSide.url().c_str(), 1);
    api::Computer computer;
    computer.ID = "i1";
    computer.Token = "ea_agent_secret";
    int port = forwarder(computer);

    httplib::Client browser("127.0.0.1", port);
    // Keeps the body as it came off the wire, so a compressed one would differ from c.body.
    browser.set_decompress(false);
    auto res = c.head ? browser.Head("/x", c.ask) : browser.Get("/x", c.ask);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
    EXPECT_FALSE(res->has_header("Content-Encoding"));
    EXPECT_LE(res->get_header_value_count("Content-Range"), 1u);
    for (const auto& name : c.absent) EXPECT_FALSE(res->has_header(name)) << name << ": " << res->get_header_value(name);
    // The range and encoding headers must reach the computer's server unchanged, as it is the one
    // to decide whether to honour them.
    for (const auto& [name, value] : c.ask) EXPECT_NE(computerSide.request().find(name + ": " + value), std::string::npos);
    std::string head = computerSide.request();
    // computer.Token is set and the browser sent neither header, so either one here would be the
    // forwarder's doing.
    EXPECT_EQ(head.find("X-Access-Token"), std::string::npos) << head;
    EXPECT_EQ(head.find("Authorization"), std::string::npos) << head;
  }
}

// A connection the computer's server upgrades (a WebSocket) carries the
// other protocol both ways untouched, even bytes that read like a request.
TEST_F(Forwarder, AnUpgradedConnectionCarriesTheOtherProtocol) {
  Listener computerSide("127.0.0.1");
  ASSERT_GT(computerSide.port, 0);
  std::string asked;
  std::thread echo([&] {
    int c = accept(computerSide.fd, nullptr, nullptr);
    if (c < 0) return;
    std::string in;
    char buf[4096];
    // Reads to the blank line that ends the request head. The client sends its frames only after
    // the 101, so none of them can be swallowed here.
    while (in.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
    }
    asked = in;
    std::string switched = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: echo\r\nConnection: Upgrade\r\n\r\n";
    (void)!write(c, switched.data(), switched.size());
    for (ssize_t n; (n = read(c, buf, sizeof buf)) > 0;) (void)!write(c, buf, static_cast<size_t>(n));
    close(c);
  });
  setenv("VELMORANE_SANDBOX_URL", ("http://127.0.0.1:" + std::to_string(computerSide.port)).c_str(), 1);
  api::Computer computer;
  computer.ID = "i1";
  int port = forwarder(computer);

  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // If fewer bytes come back than expected, read fails after 10 seconds and exchange returns what
  // it has, which the comparison then shows.
  timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // Sends out, then reads until want bytes are in, since TCP may deliver them in several pieces.
  auto exchange = [&](const std::string& out, size_t want) {
    (void)!write(fd, out.data(), out.size());
    std::string in;
    char buf[4096];
    while (in.size() < want) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
    }
    return in;
  };
  const std::string switched = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: echo\r\nConnection: Upgrade\r\n\r\n";
  EXPECT_EQ(exchange("GET /ws HTTP/1.1\r\nHost: here\r\nUpgrade: echo\r\nConnection: Upgrade\r\n\r\n", switched.size()),
            switched);
  // The start looks like a request with a Host line. After the 101 it must come back unchanged,
  // with no routing headers put in.
  const std::string frames = "GET /raw HTTP/1.1\r\nHost: not-rewritten\r\n\r\n\x81\x05hello";
  EXPECT_EQ(exchange(frames, frames.size()), frames);
  // Closing ends the relay, which drops its proxy connection, so the echo thread's read returns
  // and the thread can be joined. The join must come before asked is read, because that thread
  // writes it.
  close(fd);
  echo.join();
  // rfind at position 0 tests for a prefix. The path stays /ws because this proxy URL has none of
  // its own, while Host names the far server.
  EXPECT_EQ(asked.rfind("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(computerSide.port) + "\r\nUpgrade: echo\r\n", 0), 0u)
      << asked;
  EXPECT_NE(asked.find("E2b-Sandbox-Id: i1\r\n"), std::string::npos) << asked;
}

}  // namespace
}  // namespace shell
