/*
 * Runs the vault's address and ID checks on tables of accepted and refused inputs, then makes real
 * requests through vaultAccess to an HTTP server on loopback. The HostControl fixture points
 * VELMORANE_VAULT_CONTROL_URL at that server; a test sets answer first and then calls access(),
 * which gives the error message or an empty string. The handler notes what arrived, and the test
 * compares it once the call is back. The last test takes the variable away, so that the same
 * function goes to the control API with a computer ID and a key.
 */
#include "vault/access.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "core/scoped_env.h"
#include "net/test_server.h"

namespace vault {
namespace {

using core::testing::ScopedEnv;

TEST(ControlURL, OnlyThePlainHostControlAddress) {
  // Each refused row departs from an accepted one in a single part: scheme, trailing slash,
  // version, user information, query or fragment. A bare "?" counts as a query even with nothing
  // after it.
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"http://169.254.0.1/_velmorane/v1", true},
      {"http://vault.internal:8080/_velmorane/v1", true},
      {"https://169.254.0.1/_velmorane/v1", false},
      {"http://169.254.0.1/_velmorane/v1/", false},
      {"http://169.254.0.1/_velmorane/v2", false},
      {"http://user@169.254.0.1/_velmorane/v1", false},
      {"http://169.254.0.1/_velmorane/v1?x=1", false},
      {"http://169.254.0.1/_velmorane/v1?", false},
      {"http://169.254.0.1/_velmorane/v1#f", false},
      {"169.254.0.1/_velmorane/v1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(validControlURL(c.url), c.ok) << c.url;
}

TEST(ComputerID, LettersDigitsUnderscoreAndDash) {
  EXPECT_TRUE(validComputerID("i0123abc_-Z"));
  // 64 is the longest length accepted; the 65 below is the first one refused.
  EXPECT_TRUE(validComputerID(std::string(64, 'a')));
  for (const std::string& bad : {std::string(""), std::string(65, 'a'), std::string("a/b"), std::string("a b"),
                                std::string("../x"), std::string("é")})
    EXPECT_FALSE(validComputerID(bad)) << bad;
}

// A host control on loopback answering as the test says.
class HostControl : public ::testing::Test {
 protected:
  net::testing::LoopbackServer srv;
  std::mutex mu;
  std::condition_variable released;
  // A stalled answer waits for this, so that it can end ahead of its own 30 seconds.
  bool release = false;
  std::function<void(const httplib::Request&, httplib::Response&)> answer;
  std::string seenPath, seenBody, seenType, seenMethod;
  // Filled in SetUp, because the value needs the address the server got when it started.
  std::optional<ScopedEnv> env;
  state::State st;

  void SetUp() override {
    auto h = [this](const httplib::Request& r, httplib::Response& w) {
      {
        std::lock_guard<std::mutex> l(mu);
        seenPath = r.path;
        seenBody = r.body;
        seenMethod = r.method;
        seenType = r.get_header_value("Content-Type");
      }
      // Called after the lock is gone: the stalling answer takes mu itself, and a std::mutex must
      // not be locked twice by one thread.
      answer(r, w);
    };
    // The pattern matches every path, so a request to a wrong one is still answered and shows up
    // in seenPath.
    srv.server().Get(".*", h);
    srv.server().Post(".*", h);
    std::string base = srv.start();
    ASSERT_FALSE(base.empty());
    env.emplace("VELMORANE_VAULT_CONTROL_URL", base + "/_velmorane/v1");
  }
  void TearDown() override {
    {
      std::lock_guard<std::mutex> l(mu);
      // Set under mu: otherwise a waiter that has just found it false, but is not asleep yet,
      // could miss the notice.
      release = true;
    }
    released.notify_all();
  }

  std::string access(const char* method = "GET", std::optional<core::Json> body = std::nullopt, core::Json* out = nullptr) {
    core::Json reply;
    // The ID is a fixed word that must not turn up in the path the server sees.
    core::Error e = vaultAccess(st, method, "ignored-inside", body, reply);
    if (out) *out = reply;
    return e ? e.message() : "";
  }
};

TEST_F(HostControl, SendsJSONToRequestsAndDecodesTheReply) {
  answer = [](const httplib::Request&, httplib::Response& w) { w.set_content(R"([{"id":"g1"}])", "application/json"); };
  core::Json out;
  EXPECT_EQ(access("GET", std::nullopt, &out), "");
  EXPECT_EQ(out, core::Json::parse(R"([{"id":"g1"}])"));
  EXPECT_EQ(seenPath, "/_velmorane/v1/requests") << "the computer ID is not used inside";
  // Expected on a GET without a body too.
  EXPECT_EQ(seenType, "application/json");

  EXPECT_EQ(access("POST", core::Json{{"name", "n"}}), "");
  EXPECT_EQ(seenMethod, "POST");
  EXPECT_EQ(seenBody, R"({"name":"n"})");
}

TEST_F(HostControl, FaultsBecomeTheirMessages) {
  struct Case {
    const char* what;
    std::function<void(httplib::Response&)> reply;
    const char* want;
  } cases[] = {
      {"error status", [](httplib::Response& w) { w.status = 403; w.set_content("{}", "application/json"); },
       "vault request denied; check the computer and requested scope"},
      {"redirect", [](httplib::Response& w) { w.status = 302; w.set_header("Location", "/_velmorane/v1/requests"); },
       "vault request denied; check the computer and requested scope"},
      {"not JSON", [](httplib::Response& w) { w.set_content("<html>", "text/html"); }, "invalid vault response"},
      {"just over 1 MiB", [](httplib::Response& w) { w.set_content("\"" + std::string((1 << 20) - 1, 'a') + "\"", "application/json"); },
       "invalid vault response"},
  };
  for (const auto& c : cases) {
    answer = [&](const httplib::Request&, httplib::Response& w) { c.reply(w); };
    EXPECT_EQ(access(), c.want) << c.what;
  }
  // Two quotes and 1,048,574 letters make 1,048,576 bytes. The refused row above has one letter
  // more.
  answer = [](const httplib::Request&, httplib::Response& w) {
    w.set_content("\"" + std::string((1 << 20) - 2, 'a') + "\"", "application/json");
  };
  EXPECT_EQ(access(), "") << "exactly 1 MiB is allowed";
}

TEST_F(HostControl, ABadAddressOrAStallingControl) {
  {
    // Hides the fixture's address until the block ends. This one fails on its scheme, the next is
    // well formed and fails on connecting, hence the two messages.
    ScopedEnv bad("VELMORANE_VAULT_CONTROL_URL", "https://127.0.0.1:1/_velmorane/v1");
    EXPECT_EQ(access(), "invalid host control configuration");
  }
  {
    ScopedEnv gone("VELMORANE_VAULT_CONTROL_URL", "http://127.0.0.1:1/_velmorane/v1");
    EXPECT_EQ(access(), "vault host control unavailable");
  }
  // Waits past the 10-second limit, held by the server until the test ends.
  answer = [this](const httplib::Request&, httplib::Response& w) {
    std::unique_lock<std::mutex> l(mu);
    // Waiting gives mu back, so TearDown can take it to set release.
    released.wait_for(l, std::chrono::seconds(30), [this] { return release; });
  };
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(access(), "vault host control unavailable");
  // Between the 10-second limit and the server's 30, so a pass means that the client gave up by
  // itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

TEST(ControlAPI, ComputerIDCheckedThenSentWithCredentials) {
  ScopedEnv noControl("VELMORANE_VAULT_CONTROL_URL", std::nullopt);
  net::testing::LoopbackServer srv;
  std::string path, key;
  srv.server().Post(".*", [&](const httplib::Request& r, httplib::Response& w) {
    path = r.path;
    key = r.get_header_value("X-Api-Key");
    w.set_content(R"({"id":"abc","state":"pending"})", "application/json");
  });
  ScopedEnv api("VELMORANE_API_URL", srv.start());
  state::State st;
  st.AnonKey = "anon_key";
  core::Json out;
  // A missing ID and a malformed one have their own messages; "../keys" would otherwise lead out
  // of the requests path.
  EXPECT_EQ(vaultAccess(st, "POST", "", core::Json::object(), out).message(),
            "computer ID required outside a vault-enabled computer");
  EXPECT_EQ(vaultAccess(st, "POST", "../keys", core::Json::object(), out).message(), "invalid computer ID");
  EXPECT_FALSE(vaultAccess(st, "POST", "i0123", core::Json::object(), out));
  EXPECT_EQ(path, "/v1/vault/requests/i0123");
  EXPECT_EQ(key, "anon_key");
  EXPECT_EQ(out.at("state"), "pending");
}

}  // namespace
}  // namespace vault
