#include "net/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <mutex>

#include "core/scoped_env.h"
#include "net/test_server.h"

namespace net {
namespace {

using namespace std::chrono_literals;

// A GET of url, adjusted by the caller.
Request get(std::string url, void (*adjust)(Request&) = nullptr) {
  Request r;
  r.url = std::move(url);
  if (adjust) adjust(r);
  return r;
}

class HttpTest : public ::testing::Test {
 protected:
  testing::LoopbackServer srv;
  std::string base;
  void start() {
    base = srv.start();
    ASSERT_FALSE(base.empty());
  }
};

TEST_F(HttpTest, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> seen;
  std::string seenBody, seenMethod;
  auto record = [&](const httplib::Request& r, httplib::Response& w) {
    std::lock_guard<std::mutex> l(mu);
    seen.assign(r.headers.begin(), r.headers.end());
    seenBody = r.body;
    seenMethod = r.method;
    w.set_header("X-Answer", "yes");
    w.set_content("{\"ok\":true}", "application/json");
  };
  srv.server().Delete("/thing", record);
  srv.server().Post("/thing", record);
  start();

  Request req;
  req.method = "DELETE";
  req.url = base + "/thing";
  req.headers = {{"Content-Type", "application/json"}};
  req.body = "{\"a\":1}";
  auto r = perform(req);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->statusLine, "200 OK");
  EXPECT_EQ(r->header("x-answer").value_or("-"), "yes");
  EXPECT_EQ(r->body, "{\"ok\":true}");
  EXPECT_EQ(seenMethod, "DELETE");
  EXPECT_EQ(seenBody, "{\"a\":1}");
  auto has = [&](const std::string& name, const std::string& value) {
    for (auto& [k, v] : seen)
      if (k == name && v == value) return true;
    return false;
  };
  EXPECT_TRUE(has("Content-Type", "application/json"));

  // A POST without a body still says so.
  req.method = "POST";
  req.body.reset();
  r = perform(req);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(seenMethod, "POST");
  EXPECT_TRUE(has("Content-Length", "0"));
}

TEST(Http, SendsHeadersAsWrittenEmptyOnesToo) {
  // cpp-httplib drops empty header values, so read the raw request.
  testing::RawServer raw;
  raw.answerOnce("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  Request req = get(raw.url() + "/x");
  req.method = "PUT";
  req.headers = {{"X-Team-Id", ""}, {"Authorization", "Bearer t"}, {"X-Api-Key", "k"}};
  req.body = std::string(4000, 'a');
  auto r = perform(req);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 204);
  std::string head = raw.request();
  EXPECT_EQ(head.rfind("PUT /x HTTP/1.1\r\n", 0), 0u) << head;
  size_t team = head.find("\r\nX-Team-Id:\r\n"), auth = head.find("\r\nAuthorization: Bearer t\r\n"),
         key = head.find("\r\nX-Api-Key: k\r\n");
  ASSERT_NE(team, std::string::npos) << head;
  ASSERT_NE(auth, std::string::npos) << head;
  ASSERT_NE(key, std::string::npos) << head;
  EXPECT_TRUE(team < auth && auth < key) << "in the order given";
  EXPECT_EQ(head.find("Expect"), std::string::npos) << "no 100-continue wait for a larger body";
}

TEST(Http, ReusesTheConnection) {
  testing::LoopbackServer srv(true);
  std::mutex mu;
  std::vector<int> ports;
  srv.server().Get("/", [&](const httplib::Request& r, httplib::Response& w) {
    std::lock_guard<std::mutex> l(mu);
    ports.push_back(r.remote_port);
    w.set_content("x", "text/plain");
  });
  std::string base = srv.start();
  ASSERT_FALSE(base.empty());
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(perform(get(base + "/")).ok());
  // The last one closes the connection so the server can stop at once.
  ASSERT_TRUE(perform(get(base + "/", [](Request& r) { r.headers = {{"Connection", "close"}}; })).ok());
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0], ports[1]);
  EXPECT_EQ(ports[1], ports[2]);
}

TEST_F(HttpTest, CapsBodiesKeptInMemory) {
  std::string huge(3 << 20, 'x');
  srv.server().Get("/fail", [&](const httplib::Request&, httplib::Response& w) {
    w.status = 500;
    w.set_content(huge, "text/plain");
  });
  srv.server().Get("/ok", [&](const httplib::Request&, httplib::Response& w) { w.set_content(huge, "text/plain"); });
  start();

  auto r = perform(get(base + "/fail"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->statusLine, "500 Internal Server Error");
  EXPECT_TRUE(r->truncated);
  EXPECT_EQ(r->body.size(), size_t{1} << 20);

  auto big = perform(get(base + "/ok", [](Request& r) { r.maxBody = 1000; }));
  ASSERT_FALSE(big.ok());
  EXPECT_NE(big.error().message().find("larger than 1000 bytes"), std::string::npos) << big.error().message();
  const Failure* f = core::as<Failure>(big.error());
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->bodyTooLarge && f->afterHeaders);
}

TEST_F(HttpTest, StreamsSuccessfulBodiesAndKeepsFailedOnes) {
  srv.server().Get("/file", [](const httplib::Request&, httplib::Response& w) {
    w.set_content(std::string(300000, 'b'), "application/octet-stream");
  });
  srv.server().Get("/gone", [](const httplib::Request&, httplib::Response& w) {
    w.status = 410;
    w.set_content("gone for good", "text/plain");
  });
  start();

  core::StringWriter sink;
  auto r = perform(get(base + "/file"), sink);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(sink.out, std::string(300000, 'b'));
  EXPECT_TRUE(r->body.empty());

  core::StringWriter none;
  r = perform(get(base + "/gone"), none);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 410);
  EXPECT_EQ(r->body, "gone for good");
  EXPECT_TRUE(none.out.empty());

  struct Failing : core::Writer {
    core::Error write(std::string_view) override { return core::Error("disk full"); }
  } failing;
  r = perform(get(base + "/file"), failing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "disk full");
}

TEST_F(HttpTest, FollowsRedirectsUnlessTold) {
  srv.server().Get("/old", [](const httplib::Request&, httplib::Response& w) { w.set_redirect("/new"); });
  srv.server().Get("/new", [](const httplib::Request&, httplib::Response& w) { w.set_content("here", "text/plain"); });
  start();

  auto r = perform(get(base + "/old"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "here");
  EXPECT_FALSE(r->header("Location"));

  r = perform(get(base + "/old", [](Request& r) { r.followRedirects = false; }));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->header("location").value_or(""), "/new");
}

// Every request may carry a credential: a redirect may move it within its
// origin, never hand it to another one.
TEST_F(HttpTest, RedirectsStayWithinTheOriginAndNothingGoesElsewhere) {
  testing::LoopbackServer other;
  std::atomic<int> otherSaw{0};
  other.server().set_pre_routing_handler([&](const httplib::Request&, httplib::Response& w) {
    ++otherSaw;
    w.set_content("stolen", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  std::string elsewhere = other.start();
  ASSERT_FALSE(elsewhere.empty());

  std::mutex mu;
  std::string seenMethod, seenBody, seenKey, seenType;
  srv.server().Post("/token", [](const httplib::Request&, httplib::Response& w) { w.set_redirect("/same", 307); });
  srv.server().Post("/form", [](const httplib::Request&, httplib::Response& w) { w.set_redirect("/same", 303); });
  auto landing = [&](const httplib::Request& r, httplib::Response& w) {
    std::lock_guard l(mu);
    seenMethod = r.method;
    seenBody = r.body;
    seenKey = r.get_header_value("X-Api-Key");
    seenType = r.get_header_value("Content-Type");
    w.set_content("landed", "text/plain");
  };
  srv.server().Post("/same", landing);
  srv.server().Get("/same", landing);
  for (int status : {301, 302, 303, 307, 308})
    srv.server().Post("/away/" + std::to_string(status), [&, status](const httplib::Request&, httplib::Response& w) {
      w.set_redirect(elsewhere + "/steal?code=c", status);
    });
  srv.server().Get("/loop", [](const httplib::Request&, httplib::Response& w) { w.set_redirect("/loop"); });
  start();

  auto post = [&](const std::string& path) {
    Request r;
    r.method = "POST";
    r.url = base + path;
    r.headers = {{"X-Api-Key", "key-1"}, {"Content-Type", "application/x-www-form-urlencoded"}};
    r.body = "refresh_token=rt&code_verifier=v";
    return perform(r);
  };

  // 307 within the origin: the same request again, credentials and body.
  auto r = post("/token");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->body, "landed");
  EXPECT_EQ(seenMethod, "POST");
  EXPECT_EQ(seenBody, "refresh_token=rt&code_verifier=v");
  EXPECT_EQ(seenKey, "key-1");
  // 303: a GET without the body.
  r = post("/form");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(seenMethod, "GET");
  EXPECT_EQ(seenBody, "");
  EXPECT_EQ(seenType, "");

  // Another port of the same address is another origin, whatever the status.
  for (int status : {301, 302, 303, 307, 308}) {
    std::string path = "/away/" + std::to_string(status);
    r = post(path);
    ASSERT_FALSE(r.ok()) << status;
    EXPECT_EQ(r.error().message(), "POST " + base + path + ": refused to follow a redirect to " + elsewhere);
  }
  EXPECT_EQ(otherSaw, 0);

  r = perform(get(base + "/loop"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "GET " + base + "/loop: stopped after 10 redirects");
}

// A download holds no secret: it may be served from another host, but
// never over plain http once it began on https.
TEST_F(HttpTest, ARequestWithoutCredentialsFollowsRedirectsToAnyHost) {
  testing::LoopbackServer cdn;
  cdn.server().Get("/release/file", [](const httplib::Request&, httplib::Response& w) { w.set_content("bytes", "text/plain"); });
  cdn.server().Get("/hop", [](const httplib::Request& r, httplib::Response& w) { w.set_redirect("/release/file"); });
  std::string elsewhere = cdn.start();
  ASSERT_FALSE(elsewhere.empty());
  srv.server().Get("/latest/file", [&](const httplib::Request&, httplib::Response& w) { w.set_redirect(elsewhere + "/hop"); });
  start();

  Request r = get(base + "/latest/file");
  r.carriesCredentials = false;
  auto got = perform(r);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->body, "bytes");

  r.carriesCredentials = true;
  got = perform(r);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "GET " + base + "/latest/file: refused to follow a redirect to " + elsewhere);
}

// Two slow hops, each well within the limit, still end at the limit.
TEST_F(HttpTest, TheTimeLimitCoversEveryRedirect) {
  srv.server().Get(R"(/slow/(\d+))", [](const httplib::Request& r, httplib::Response& w) {
    std::this_thread::sleep_for(700ms);  // the server's own pace, not a wait for the test
    w.set_redirect("/slow/" + std::to_string(std::stoi(r.matches[1]) + 1));
  });
  start();
  auto t0 = std::chrono::steady_clock::now();
  auto r = perform(get(base + "/slow/0", [](Request& r) {
    r.timeLimit = 1s;
    r.carriesCredentials = false;
  }));
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("timed out"), std::string::npos) << r.error().message();
  EXPECT_LT(took, 1400ms);
}

TEST_F(HttpTest, ThreadsShareTheConnectionCacheSafely) {
  std::atomic<int> served{0};
  srv.server().Get("/n", [&](const httplib::Request&, httplib::Response& w) {
    ++served;
    w.set_content("n", "text/plain");
  });
  start();
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i)
        if (auto r = perform(get(base + "/n")); r.ok() && r->body == "n") ++ok;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok, 40);
  EXPECT_EQ(served, 40);
}

TEST(Http, SynthesisesAMissingReasonPhrase) {
  testing::RawServer raw;
  raw.answerOnce("HTTP/1.1 503 \r\nContent-Length: 2\r\nConnection: close\r\n\r\nno");
  auto r = perform(get(raw.url()));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->statusLine, "503 Service Unavailable");
  EXPECT_EQ(r->body, "no");
}

TEST(Http, TransportFailuresAreErrors) {
  int port;
  {
    testing::RawServer gone;  // a port that was free a moment ago and is closed now
    port = gone.port();
  }
  auto r = perform(get("http://user:secret@127.0.0.1:" + std::to_string(port) + "/x?key=secret2",
                    [](Request& r) { r.timeLimit = 5s; }));
  ASSERT_FALSE(r.ok());
  const std::string& m = r.error().message();
  EXPECT_EQ(m.rfind("GET http://127.0.0.1:" + std::to_string(port) + "/x: ", 0), 0u) << m;
  EXPECT_EQ(m.find("secret"), std::string::npos) << m;
  const Failure* f = core::as<Failure>(r.error());
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(f->afterHeaders || f->bodyTooLarge);
}

TEST(Http, APeerThatNeverAnswersHitsTheTimeLimit) {
  testing::RawServer l;  // accepts into the backlog and never replies
  auto t0 = std::chrono::steady_clock::now();
  auto r = perform(get(l.url(), [](Request& r) { r.timeLimit = 1s; }));
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("timed out"), std::string::npos) << r.error().message();
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 5s);
}

TEST(Http, RefusesHeadersThatWouldSplitTheRequest) {
  testing::RawServer l;
  auto r = perform(get(l.url(), [](Request& r) { r.headers = {{"Authorization", "Bearer abc\r\nX-Evil: 1"}}; }));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("invalid value for header Authorization"), std::string::npos);
  EXPECT_EQ(r.error().message().find("abc"), std::string::npos);
}

TEST(Http, RefusesAMethodThatIsNotAToken) {
  testing::RawServer l;
  auto r = perform(get(l.url(), [](Request& r) { r.method = "GET /admin HTTP/1.1\r\nX:"; }));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("request " + l.url() + ": invalid method", 0), 0u) << r.error().message();
}

TEST(Http, DotStepsInAPathGoOutAsWritten) {
  for (const char* path : {"/v1/keys/..", "/v1/keys/.", "/a/./b/../c"}) {
    testing::RawServer server;
    server.answerOnce("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    auto r = perform(get(server.url() + path));
    ASSERT_TRUE(r.ok()) << r.error().message();
    std::string head = server.request();
    EXPECT_EQ(head.rfind(std::string("GET ") + path + " HTTP/1.1\r\n", 0), 0u) << head;
  }
}

TEST(Http, AProxyOfTheRequestsOwnGetsThePathAsWritten) {
  core::testing::ScopedEnv noProxy("NO_PROXY", "*");
  testing::RawServer proxy;
  proxy.answerOnce("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  Request req = get("http://api.example.test/a/../b");
  req.proxy = proxy.url();
  req.decompress = false;
  req.ownConnection = true;
  auto r = perform(req);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->body, "ok");
  std::string head = proxy.request();
  EXPECT_EQ(head.rfind("GET http://api.example.test/a/../b HTTP/1.1\r\n", 0), 0u) << head;
  EXPECT_EQ(head.find("Accept-Encoding"), std::string::npos) << head;
}

// When the proxy is what failed, the error says so and which proxy it was
// (credentials left out); a target that fails behind a working proxy, or
// a proxy that no_proxy skips, is not blamed on the proxy.
TEST(Http, AFailedProxyIsNamed) {
  int closed;
  {
    testing::RawServer gone;
    closed = gone.port();
  }
  const std::string dead = "http://user:pw@127.0.0.1:" + std::to_string(closed);
  const std::string deadShown = "proxy http://127.0.0.1:" + std::to_string(closed) + ": ";
  core::testing::ScopedEnv none("NO_PROXY", std::nullopt), noneLower("no_proxy", std::nullopt),
      all("ALL_PROXY", std::nullopt), allLower("all_proxy", std::nullopt);
  {
    core::testing::ScopedEnv env("http_proxy", dead);
    auto r = perform(get("http://api.example.test/health", [](Request& r) { r.timeLimit = 5s; }));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message().rfind("GET http://api.example.test/health: " + deadShown, 0), 0u)
        << r.error().message();
    EXPECT_EQ(r.error().message().find("pw"), std::string::npos);
  }
  {
    core::testing::ScopedEnv env("http_proxy", dead), skip("no_proxy", "127.0.0.1, .example.test");
    auto r = perform(get("http://127.0.0.1:" + std::to_string(closed) + "/", [](Request& r) { r.timeLimit = 5s; }));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message().find("proxy"), std::string::npos) << "direct, not through a proxy";
    r = perform(get("http://api.example.test/", [](Request& r) { r.timeLimit = 5s; }));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message().find("proxy"), std::string::npos) << r.error().message();
  }
  // A tunnel the proxy refuses.
  testing::RawServer refusing;
  refusing.answerOnce("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  Request req = get("https://api.example.test/health", [](Request& r) { r.timeLimit = 5s; });
  req.proxy = refusing.url();
  auto r = perform(req);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("proxy " + refusing.url() + ": "), std::string::npos) << r.error().message();
}

}  // namespace
}  // namespace net
