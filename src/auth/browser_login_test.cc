/*
 * Runs browserLogin against a fake sign-in service, with a fake browser put in place of
 * oauth::browserOpener. The opener makes the redirect request itself, so the callback has its
 * answer before browserLogin starts to wait. The tests then compare the printed URL, the query and
 * the token form, and read the messages of four failures: refusal, rejected code, no answer,
 * unreachable service.
 */
#include "auth/browser_login.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include "core/build_config.h"
#include "oauth/browser.h"
#include "oauth/pkce.h"
#include "oauth/test_signin.h"

namespace auth {
namespace {

using namespace std::chrono_literals;
using oauth::testing::FakeSignIn;
using oauth::testing::ScopedEnv;

// A stand-in browser: remembers the URL and, unless told otherwise, goes
// where the sign-in service would send it back.
struct Browser {
  std::string url;
  std::string extra = "&code=the-code";
  bool follow = true;
  // Taken before the constructor replaces the global opener; the destructor puts it back for the
  // next test.
  oauth::Opener saved = oauth::browserOpener;

  Browser() {
    // The lambda holds this, so a Browser must stay where it is while its opener is installed.
    oauth::browserOpener = [this](const std::string& u) {
      url = u;
      if (!follow) return core::Error("no browser here");
      auto params = query();
      std::string redirect = params.find("redirect_uri")->second;
      auto hostEnd = redirect.find('/', 7);
      httplib::Client c(redirect.substr(0, hostEnd));
      c.Get((redirect.substr(hostEnd) + "?state=" + params.find("state")->second + extra).c_str());
      return core::Error();
    };
  }
  ~Browser() { oauth::browserOpener = saved; }

  httplib::Params query() const {
    httplib::Params p;
    httplib::detail::parse_query_text(url.substr(url.find('?') + 1), p);
    return p;
  }
};

TEST(BrowserLogin, SignsInWithPKCEOnTheLoopbackRedirect) {
  FakeSignIn svc;
  svc.scriptToken({{200, R"({"access_token":"at","refresh_token":"rt","expires_in":3600})"}});
  // The resource must stay the built-in API URL even when the environment points the client
  // elsewhere.
  ScopedEnv api("VELMORANE_API_URL", "http://127.0.0.1:9/elsewhere");
  Browser browser;
  core::StringWriter err;
  auto t = browserLogin(err);
  ASSERT_TRUE(t.ok()) << t.error().message();
  EXPECT_EQ(t->AccessToken, "at");

  // The keys in sorted order, the scope's blanks as "+".
  std::string q = browser.url.substr(browser.url.find('?') + 1);
  std::vector<std::string> keys;
  // Walks the raw query pair by pair, because the parsed multimap would sort the keys by itself
  // and hide their order.
  for (size_t at = 0; at < q.size();) {
    size_t amp = q.find('&', at);
    std::string pair = q.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
    keys.push_back(pair.substr(0, pair.find('=')));
    at = amp == std::string::npos ? q.size() : amp + 1;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"client_id", "code_challenge", "code_challenge_method", "redirect_uri",
                                            "resource", "response_type", "scope", "state"}));
  EXPECT_EQ(browser.url.rfind(svc.base() + "/authorize?", 0), 0u);
  EXPECT_NE(q.find("&scope=openid+email+offline_access&"), std::string::npos);
  EXPECT_EQ(err.out, "Opening your browser to sign in...\nIf it doesn't open, visit:\n  " + browser.url + "\n\n");

  auto p = browser.query();
  auto form = svc.tokens().at(0);
  EXPECT_EQ(form.find("grant_type")->second, "authorization_code");
  EXPECT_EQ(form.find("code")->second, "the-code");
  EXPECT_EQ(form.find("redirect_uri")->second, p.find("redirect_uri")->second);
  EXPECT_EQ(p.find("redirect_uri")->second.rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_EQ(form.find("resource")->second, core::build::apiURL);
  EXPECT_EQ(p.find("resource")->second, core::build::apiURL);
  EXPECT_EQ(p.find("code_challenge_method")->second, "S256");
  std::string verifier = form.find("code_verifier")->second;
  // The S256 challenge in the URL must derive from the verifier that only the token request
  // reveals.
  EXPECT_EQ(oauth::codeChallenge(verifier), p.find("code_challenge")->second);
  EXPECT_NE(verifier, p.find("state")->second);
}

TEST(BrowserLogin, Failures) {
  {
    FakeSignIn svc;
    Browser browser;
    browser.extra = "&error=access_denied&error_description=nope";
    auto t = browserLogin(core::stderrWriter());
    EXPECT_EQ(t.error().message(), "sign-in failed: access_denied nope");
    EXPECT_TRUE(svc.tokens().empty());
  }
  {
    FakeSignIn svc;
    svc.scriptToken({{400, R"({"error":"invalid_grant","error_description":"grant request is invalid"})"}});
    Browser browser;
    core::DiscardWriter err;
    auto t = browserLogin(err);
    EXPECT_EQ(t.error().message(), "token: 400 Bad Request invalid_grant grant request is invalid");
  }
  {
    FakeSignIn svc;
    Browser browser;
    // The opener fails and nobody visits the URL, so the short limit of 30 ms runs out.
    browser.follow = false;
    core::DiscardWriter err;
    auto t = browserLogin(err, 30ms);
    EXPECT_EQ(t.error().message(), "timed out waiting for sign-in");
  }
  // Discovery fails first here, so the login ends before it would open a browser.
  ScopedEnv down("VELMORANE_AUTH_URL", "http://127.0.0.1:1");
  core::DiscardWriter err;
  auto t = browserLogin(err);
  EXPECT_EQ(t.error().message().rfind("sign-in service: GET http://127.0.0.1:1/.well-known/", 0), 0u) << t.error().message();
}

}  // namespace
}  // namespace auth
