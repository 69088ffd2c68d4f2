/*
 * Feeds requests in pieces of various sizes and compares the bytes meant for the proxy with the
 * exact text expected. The first test covers rewriting and body framing, the second the wait for
 * an upgrade's answer and both its outcomes, and the last the input that must break the connection
 * for good. All share one route, whose path ends in a slash, so joining it with a request's path
 * must drop one.
 */
#include "shell/proxy_requests.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

ProxyRoute route(std::string traffic = "ta_t") {
  return ProxyRoute{"proxy.test:8443", "/base/", "", "i123", std::move(traffic), 3000};
}

// Everything fed in pieces of `piece` bytes, as a slow connection would.
std::string feed(ProxyRequests& r, std::string_view in, size_t piece = 1) {
  std::string out;
  for (size_t at = 0; at < in.size(); at += piece) EXPECT_TRUE(r.fromBrowser(in.substr(at, piece), out)) << at;
  return out;
}

// The tail of each rewritten head, in the order readHead() writes it, with the empty line that
// ends the head.
const char* routed = "E2b-Sandbox-Id: i123\r\nE2b-Sandbox-Port: 3000\r\nE2b-Traffic-Access-Token: ta_t\r\n\r\n";

TEST(ProxyRequests, OnlyTheRoutingChangesAndBodiesPassAsTheyCame) {
  // One byte at a time splits every line end across calls; 100000 exceeds the whole input, so
  // everything arrives in one call.
  for (size_t piece : {size_t{1}, size_t{7}, size_t{100000}}) {
    SCOPED_TRACE(piece);
    ProxyRequests r(route());
    // Several requests follow one another on one connection, so a miscounted body would shift all
    // that comes after. The chunk of size 1c holds 28 bytes, a complete request head that must
    // pass as data. The leading empty line is dropped, and the browser's routing headers go
    // whatever their letter case.
    std::string out = feed(r,
                           "\r\nGET /file?x=1 HTTP/1.1\r\nhost: 127.0.0.1:8080\r\nRange: bytes=5-\r\nIf-Range: \"v1\"\r\n"
                           "e2b-sandbox-id: someone-elses\r\nE2B-Sandbox-Port: 49983\r\nX-Odd:  two  spaces \r\n\r\n"
                           "POST http://127.0.0.1:8080/up HTTP/1.1\r\nContent-Length: 28\r\n\r\n"
                           "GET /not-a-head HTTP/1.1\r\n\r\n"  // 28 bytes of body that look like a request
                           "PUT /c HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
                           "5;ext=1\r\nGET /\r\n1c\r\nHEAD / HTTP/1.1\r\nHost: x\r\n\r\n\r\n0\r\nX-Trailer: t\r\n\r\n"
                           "DELETE / HTTP/1.0\r\n\r\n",
                           piece);
    EXPECT_EQ(out, std::string("GET /base/file?x=1 HTTP/1.1\r\nHost: proxy.test:8443\r\nRange: bytes=5-\r\n"
                               "If-Range: \"v1\"\r\nX-Odd:  two  spaces \r\n") +
                       routed +
                       "POST /base/up HTTP/1.1\r\nHost: proxy.test:8443\r\nContent-Length: 28\r\n" + routed +
                       "GET /not-a-head HTTP/1.1\r\n\r\n"
                       "PUT /base/c HTTP/1.1\r\nHost: proxy.test:8443\r\nTransfer-Encoding: gzip, chunked\r\n" +
                       routed +
                       "5;ext=1\r\nGET /\r\n1c\r\nHEAD / HTTP/1.1\r\nHost: x\r\n\r\n\r\n0\r\nX-Trailer: t\r\n\r\n"
                       "DELETE /base/ HTTP/1.0\r\nHost: proxy.test:8443\r\n" +
                       routed);
    EXPECT_FALSE(r.tunnel());
  }
  ProxyRequests noTraffic(route(""));
  // Without a traffic value its header is left out altogether, not sent empty.
  EXPECT_EQ(feed(noTraffic, "GET / HTTP/1.1\r\n\r\n", 100),
            "GET /base/ HTTP/1.1\r\nHost: proxy.test:8443\r\nE2b-Sandbox-Id: i123\r\nE2b-Sandbox-Port: 3000\r\n\r\n");
}

TEST(ProxyRequests, AnAcceptedUpgradeTurnsTheConnectionIntoATunnel) {
  const std::string ask = "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n\r\n";
  // Shaped like a request on purpose: in a tunnel it must come out as it went in, after a refusal
  // it must be rewritten.
  const std::string after = "GET /frames-that-look-like-a-request HTTP/1.1\r\n\r\n";
  struct Case {
    std::string name, answer;
    bool tunnel;
  } cases[] = {
      {"accepted", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n", true},
      {"after an interim answer", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 101 Switching Protocols\r\n\r\n", true},
      {"refused", "HTTP/1.1 426 Upgrade Required\r\nContent-Length: 0\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyRequests r(route());
    std::string out = feed(r, ask + after, 5);
    EXPECT_EQ(out.find("frames"), std::string::npos) << "held until the answer is known";
    // Leaves in out just what the answer releases.
    out.clear();
    // Single bytes also split the interim answer's head, which has to be complete before the next
    // status line is read.
    for (char ch : c.answer) ASSERT_TRUE(r.fromProxy(std::string_view(&ch, 1), out));
    EXPECT_EQ(r.tunnel(), c.tunnel);
    if (c.tunnel) {
      EXPECT_EQ(out, after);
      // Neither text nor a request, so it shows that tunnel bytes are not parsed.
      EXPECT_EQ(feed(r, "\x81\x85 raw\r\n\r\n", 3), "\x81\x85 raw\r\n\r\n");
    } else {
      // The refusal puts the connection back to reading heads, so the held bytes get the proxy's
      // path and routing headers.
      EXPECT_EQ(out, "GET /base/frames-that-look-like-a-request HTTP/1.1\r\nHost: proxy.test:8443\r\n" + std::string(routed));
    }
  }
  // Upgrade without Connection naming it is an ordinary request.
  ProxyRequests r(route());
  std::string out = feed(r, "GET / HTTP/1.1\r\nUpgrade: websocket\r\n\r\nGET /next HTTP/1.1\r\n\r\n", 100);
  // The second request comes out without any answer having been fed, so the first one did not make
  // the connection wait.
  EXPECT_NE(out.find("GET /base/next"), std::string::npos) << out;
}

TEST(ProxyRequests, WhatIsNotAPlainHTTP11RequestIsRefused) {
  // Together with the start of the request line this exceeds maxHead, and no end of head ever
  // comes: length alone must cause the refusal.
  const std::string big(ProxyRequests::maxHead + 1, 'a');
  // Each breaks a rule of the request line, the headers or the framing. In the last two the head
  // is valid and passes, and the chunked body fails, so out is not expected to be empty.
  const char* cases[] = {
      "GET /\r\n\r\n",
      "GET / HTTP/2\r\n\r\n",
      "GET  / HTTP/1.1\r\n\r\n",
      "CONNECT example.test:443 HTTP/1.1\r\n\r\n",
      "GET * HTTP/1.1\r\n\r\n",
      "GET / HTTP/1.1\r\nX-A: 1\r\n folded\r\n\r\n",
      "GET / HTTP/1.1\r\nX A: 1\r\n\r\n",
      "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: -3\r\n\r\n",
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabXY",
  };
  for (std::string in : cases) {
    ProxyRequests r(route());
    std::string out;
    EXPECT_FALSE(r.fromBrowser(in, out)) << in;
    // A valid request must be refused too, because after an error there is no telling where the
    // next one starts.
    EXPECT_FALSE(r.fromBrowser("GET / HTTP/1.1\r\n\r\n", out)) << "nothing passes after: " << in;
  }
  ProxyRequests r(route());
  std::string out;
  EXPECT_FALSE(r.fromBrowser("GET /" + big, out));
  EXPECT_FALSE(r.anySent());
}

}  // namespace
}  // namespace shell
