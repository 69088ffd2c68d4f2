/*
 * Checks the control API client against real HTTP on loopback: what it puts on the wire, and what
 * it makes of each kind of answer. ApiTest starts a server, points VELMORANE_API_URL at it and
 * records the last request; a test sets status and reply, calls do_ or call, then inspects the
 * record. Tests that need raw bytes, a dead port or no server at all stand outside the fixture and
 * handle the variable themselves.
 */
#include "api/client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "core/build_config.h"
#include "net/test_server.h"

namespace api {
namespace {

// A control API on loopback that answers every request with what the test
// set, and remembers what it was sent.
class ApiTest : public ::testing::Test {
 protected:
  net::testing::LoopbackServer srv;
  // Held by the handler while it records a request, because httplib runs handlers on threads of
  // its own.
  std::mutex mu;
  int status = 200;
  std::string reply = "{}";
  int requests = 0;
  httplib::Headers seen;
  std::string seenBody, seenPath, seenMethod;

  void SetUp() override {
    auto handler = [this](const httplib::Request& r, httplib::Response& w) {
      std::lock_guard<std::mutex> l(mu);
      ++requests;
      seen = r.headers;
      seenBody = r.body;
      seenPath = r.path;
      seenMethod = r.method;
      w.status = status;
      w.set_content(reply, "application/json");
    };
    // The pattern matches any path, but only these three methods are answered; a test with another
    // method needs its own line here.
    srv.server().Get(".*", handler);
    srv.server().Post(".*", handler);
    srv.server().Delete(".*", handler);
    std::string base = srv.start();
    ASSERT_FALSE(base.empty());
    // The address is known only once the server has started, so this has to come last.
    setenv("VELMORANE_API_URL", base.c_str(), 1);
  }
  // The environment belongs to the whole process; left set, it would send later tests to a server
  // that is gone.
  void TearDown() override { unsetenv("VELMORANE_API_URL"); }

  // The value sent under exactly this header name (not just a case-insensitive match).
  std::optional<std::string> sent(const std::string& name) {
    // httplib's header map compares names without regard to case, so a plain lookup would also
    // accept X-Team-ID. Walking the entries and comparing with == does not.
    for (auto& [k, v] : seen)
      if (k == name) return v;
    return std::nullopt;
  }
};

TEST_F(ApiTest, IDsGoAsWrittenAndDotStepsAreRefused) {
  for (const char* path : {"/v1/keys/..", "/v1/keys/.", "/sandboxes/../pause", "/v1/keys/./x?y=1"}) {
    core::Error e = do_("DELETE", path, {}, std::nullopt, nullptr);
    // The refused step is quoted in the message. The last path holds a single dot followed by more
    // steps and a query, so the check must reach the middle of a path.
    std::string step = std::string(path).find("..") != std::string::npos ? "\"..\"" : "\".\"";
    EXPECT_EQ(e.message(), step + " is not a valid ID") << path;
  }
  // The refusal comes before any connection, so the server has counted nothing.
  EXPECT_EQ(requests, 0);
  // Dots are refused only as a whole step of one or two; three dots, or dots within a longer name,
  // arrive unchanged.
  for (const char* path : {"/v1/keys/...", "/v1/keys/a..b", "/v1/keys/.hidden"}) {
    EXPECT_FALSE(do_("DELETE", path, {}, std::nullopt, nullptr)) << path;
    std::lock_guard l(mu);
    EXPECT_EQ(seenPath, path);
  }
}

// The rows cover a 404 whose own message is ignored, bodies that aren't JSON objects, a missing
// message, names in another case, and a code of the wrong type. Where the body gives no usable
// code, the HTTP status stands in the brackets.
TEST_F(ApiTest, StatusesBecomeTheirErrors) {
  struct Case {
    int status;
    std::string body;
    std::string want;
  } cases[] = {
      {404, "{\"code\":404,\"message\":\"no such key\"}", "computer not found"},
      {500, "<html>oops</html>", "500 Internal Server Error (500)"},
      {500, "", "500 Internal Server Error (500)"},
      {400, "{\"code\":42,\"message\":\"m\"}", "m (42)"},
      {403, "{\"code\":7}", "403 Forbidden (7)"},
      {409, "{\"Message\":\"taken\",\"CODE\":9}", "taken (9)"},
      {502, "{\"code\":\"x\",\"message\":\"m\"}", "502 Bad Gateway (502)"},
      {503, "[1,2]", "503 Service Unavailable (503)"},
  };
  for (const auto& c : cases) {
    status = c.status;
    reply = c.body;
    core::Json out;
    core::Error err = do_("GET", "/v1/keys/k1", {}, std::nullopt, &out);
    ASSERT_TRUE(err) << c.status;
    EXPECT_EQ(err.message(), c.want) << c.status << " " << c.body;
    // Only the 404 row may match the not-found error; the others must stay distinct from it.
    EXPECT_EQ(core::is(err, core::errNotFound()), c.status == 404);
  }
}

TEST_F(ApiTest, TheErrorCarriesTheServiceBody) {
  status = 503;
  reply = "{\"code\":503,\"message\":\"full\",\"reason\":\"at_capacity\",\"position\":4}";
  core::Error err = do_("POST", "/sandboxes", {}, core::Json::object(), nullptr);
  // The extra wrap shows that the detail is still found when a caller has put its own context
  // around the error.
  const apiErr* e = core::as<apiErr>(core::Error::wrap("create", err));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code, 503);
  EXPECT_EQ(e->Message, "full");
  EXPECT_EQ(e->Reason, "at_capacity");
  EXPECT_EQ(e->Position, 4);
  EXPECT_EQ(core::encodeJSON(e->toJSON(), -1),
            "{\"code\":503,\"message\":\"full\",\"reason\":\"at_capacity\",\"position\":4}");
  // An empty reason and a zero position leave no keys behind.
  EXPECT_EQ(core::encodeJSON(apiErr{400, "bad", "", 0}.toJSON(), -1), "{\"code\":400,\"message\":\"bad\"}");
}

TEST_F(ApiTest, AHugeErrorBodyIsCutAndStillExplained) {
  status = 500;
  // 3 MiB of opening braces never closes into valid JSON, so the message has to come from the
  // status line.
  reply = std::string(3 << 20, '{');
  core::Error err = do_("GET", "/v1/me", {}, std::nullopt, nullptr);
  EXPECT_EQ(err.message(), "500 Internal Server Error (500)");
}

TEST_F(ApiTest, SuccessDecodesWhenAResultIsWanted) {
  // Decoding stops at the end of the first value, so the trailing text is no error.
  reply = "{\"sandboxID\":\"abc\"} trailing text that is never read";
  core::Json out;
  ASSERT_FALSE(do_("GET", "/sandboxes/abc", {}, std::nullopt, &out));
  EXPECT_EQ(out["sandboxID"], "abc");

  reply = "";
  EXPECT_TRUE(do_("GET", "/sandboxes/abc", {}, std::nullopt, &out)) << "an empty body can't be a result";
  EXPECT_FALSE(do_("DELETE", "/sandboxes/abc", {}, std::nullopt, nullptr)) << "nothing wanted, nothing read";
}

TEST_F(ApiTest, SendsCompactJSONAndTheCommonHeaders) {
  core::Json body = core::Json::object();
  body["templateID"] = "base";
  body["metadata"] = core::Json::object({{"velmorane.name", "a<b"}});
  // Both extra names are given in lower case: one is new, the other collides with a default header
  // once made canonical.
  ASSERT_FALSE(do_("POST", "/sandboxes?x=1", {{"x-custom-thing", "v"}, {"user-agent", "other"}}, body, nullptr));
  EXPECT_EQ(seenMethod, "POST");
  // httplib keeps the query apart from the path, so ?x=1 isn't seen here.
  EXPECT_EQ(seenPath, "/sandboxes");
  // The keys keep the order they were added in, and < goes out as an escape.
  EXPECT_EQ(seenBody, "{\"templateID\":\"base\",\"metadata\":{\"velmorane.name\":\"a\\u003cb\"}}");
  EXPECT_EQ(sent("Content-Type"), "application/json");
  EXPECT_EQ(sent("X-Custom-Thing"), "v");
  EXPECT_EQ(sent("User-Agent"), "other") << "extra headers replace the defaults";

  ASSERT_FALSE(do_("GET", "/v1/me", {}, std::nullopt, nullptr));
  EXPECT_EQ(sent("Content-Type"), "application/json") << "on every request, body or not";
  EXPECT_EQ(sent("User-Agent"), "velmorane-cli/0.1.11");
  EXPECT_EQ(seenBody, "");
}

TEST_F(ApiTest, CallSendsTheStatesCredentials) {
  state::State signedIn;
  // The expiry is an hour ahead, so the token is still current when call makes the headers.
  signedIn.Token = state::Token{"acc", "ref", 3600, std::chrono::system_clock::now() + std::chrono::hours(1)};
  signedIn.TeamID = "team-1";
  ASSERT_FALSE(call(signedIn, "GET", "/v1/computers", std::nullopt, nullptr));
  EXPECT_EQ(sent("X-Team-Id"), "team-1");

  state::State trial;
  trial.AnonKey = "anon-key";
  ASSERT_FALSE(call(trial, "GET", "/v2/sandboxes", std::nullopt, nullptr));
  EXPECT_EQ(sent("X-Api-Key"), "anon-key");
  EXPECT_EQ(sent("Authorization"), std::nullopt);

  // Compared with the count so far, since the same fixture has already served two requests.
  int before = requests;
  state::State none;
  core::Error err = call(none, "GET", "/v2/sandboxes", std::nullopt, nullptr);
  EXPECT_EQ(err.message(), "not signed in; run `velmorane run` for a free trial or `velmorane auth login`");
  EXPECT_EQ(requests, before) << "nothing is sent without credentials";
}

TEST(Api, AnEmptyTeamIsStillSent) {
  // cpp-httplib drops empty header values, so read the raw request.
  net::testing::RawServer raw;
  // The server gives this one answer, so it must be set up before the call, and the request is
  // read back after it.
  raw.answerOnce("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n[]");
  setenv("VELMORANE_API_URL", raw.url().c_str(), 1);
  state::State st;
  st.Token = state::Token{"acc", "", 0, std::chrono::system_clock::now() + std::chrono::hours(1)};
  core::Json out;
  core::Error err = call(st, "GET", "/v1/computers", std::nullopt, &out);
  unsetenv("VELMORANE_API_URL");
  ASSERT_FALSE(err) << err.message();
  std::string head = raw.request();
  // Each needle includes the line ends on both sides, so it matches a whole header line, with its
  // exact case and nothing after the empty team.
  for (const char* line : {"\r\nAuthorization: Bearer acc\r\n", "\r\nX-Team-Id:\r\n",
                           "\r\nContent-Type: application/json\r\n", "\r\nUser-Agent: velmorane-cli/0.1.11\r\n"})
    EXPECT_NE(head.find(line), std::string::npos) << line << " in\n" << head;
  EXPECT_EQ(head.find("X-Api-Key"), std::string::npos);
}

TEST(Api, TransportFailureIsReturned) {
  // Nothing is expected to listen on port 1, so the connection fails before there is any HTTP
  // status.
  setenv("VELMORANE_API_URL", "http://127.0.0.1:1", 1);
  core::Error err = do_("GET", "/health", {}, std::nullopt, nullptr);
  unsetenv("VELMORANE_API_URL");
  ASSERT_TRUE(err);
  // The missing apiErr is how callers tell a failed connection from an answer by the service.
  EXPECT_EQ(core::as<apiErr>(err), nullptr);
}

TEST(Api, URLFromTheEnvironmentElseBuiltIn) {
  unsetenv("VELMORANE_API_URL");
  EXPECT_EQ(apiURL(), core::build::apiURL);
  // A variable set to nothing counts as unset.
  setenv("VELMORANE_API_URL", "", 1);
  EXPECT_EQ(apiURL(), core::build::apiURL);
  setenv("VELMORANE_API_URL", "http://localhost:9", 1);
  EXPECT_EQ(apiURL(), "http://localhost:9");
  unsetenv("VELMORANE_API_URL");
}

TEST(Api, CanonicalHeaderKeys) {
  EXPECT_EQ(canonicalHeaderKey("X-Team-ID"), "X-Team-Id");
  EXPECT_EQ(canonicalHeaderKey("x-api-key"), "X-Api-Key");
  EXPECT_EQ(canonicalHeaderKey("content-TYPE"), "Content-Type");
  // A name with a space isn't a valid header name and comes back unchanged.
  EXPECT_EQ(canonicalHeaderKey("bad name"), "bad name");
}

}  // namespace
}  // namespace api
