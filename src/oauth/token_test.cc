/*
 * Runs tokenRequest and discovery against a fake sign-in service. Each token test scripts the
 * reply first, then posts to the fake's /token and checks the token or the error's text. The
 * discovery test passes discover no address yet expects the fake's endpoints, so svc has to be
 * constructed before the call.
 */
#include "oauth/token.h"

#include <gtest/gtest.h>

#include "oauth/discovery.h"
#include "oauth/test_signin.h"

namespace oauth {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeSignIn;

TEST(TokenRequest, ExpiryIsArrivalPlusAtLeastAMinute) {
  FakeSignIn svc;
  FakeClock clock;
  // life is how far past the clock Expiry must lie, expiresIn the number kept as sent. They differ
  // where the clamp acts: a stated 30 stays 30 but lasts 60s. The "expiry" in the first body must
  // have no effect.
  struct Case {
    std::string body;
    std::chrono::seconds life;
    int64_t expiresIn;
  } cases[] = {
      {R"({"access_token":"a","refresh_token":"r","expires_in":3600,"expiry":"2001-01-01T00:00:00Z"})", 3600s, 3600},
      {R"({"access_token":"a"})", 60s, 0},
      {R"({"access_token":"a","expires_in":0})", 60s, 0},
      {R"({"access_token":"a","expires_in":30,"token_type":"Bearer","id_token":"x"})", 60s, 30},
      {R"({"access_token":"a","expires_in":9223372036854775807})", maxTokenLife, INT64_MAX},
  };
  for (const auto& c : cases) {
    svc.scriptToken({{200, c.body}});
    auto t = tokenRequest(svc.base() + "/token", {{"grant_type", "refresh_token"}}, clock);
    ASSERT_TRUE(t.ok()) << t.error().message();
    EXPECT_EQ(t->AccessToken, "a");
    EXPECT_EQ(t->ExpiresIn, c.expiresIn);
    EXPECT_EQ(t->Expiry, clock.now_ + c.life) << c.body;
  }
  EXPECT_EQ(svc.tokens().back().find("grant_type")->second, "refresh_token");
}

TEST(TokenRequest, FailuresAndTheirTexts) {
  FakeSignIn svc;
  // code is empty where there is no OAuth code to find: the HTML body has none, and a 200 reply
  // without a token gives a plain error, not an oauthErr.
  struct Case {
    testing::Reply reply;
    std::string text, code;
  } cases[] = {
      {{400, R"({"error":"invalid_grant","error_description":"grant request is invalid"})"},
       "token: 400 Bad Request invalid_grant grant request is invalid", "invalid_grant"},
      {{400, R"({"error":"authorization_pending"})"}, "token: 400 Bad Request authorization_pending",
       "authorization_pending"},
      {{502, "<html>bad gateway</html>"}, "token: 502 Bad Gateway", ""},
      {{200, R"({"token_type":"Bearer"})"}, "token: no access_token in response", ""},
  };
  for (const auto& c : cases) {
    svc.scriptToken({c.reply});
    auto t = tokenRequest(svc.base() + "/token", {});
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().message(), c.text);
    EXPECT_EQ(oauthCode(t.error()), c.code);
  }
}

TEST(TokenRequest, BrokenReplyDoesNotQuoteTheToken) {
  FakeSignIn svc;
  // The string and the object are left unclosed, so parsing fails, and tokenRequest passes that
  // error on as it is. Its message must therefore not repeat the input.
  svc.scriptToken({{200, R"({"access_token":"SECRET-abcdef)"}});
  auto t = tokenRequest(svc.base() + "/token", {});
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().message().find("SECRET"), std::string::npos) << t.error().message();
}

TEST(Discovery, StatusAndEndpoints) {
  FakeSignIn svc;
  auto d = discover();
  ASSERT_TRUE(d.ok()) << d.error().message();
  EXPECT_EQ(d->token_endpoint, svc.base() + "/token");
  EXPECT_EQ(d->device_authorization_endpoint, svc.base() + "/device");
  core::Json out;
  // A failed GET names the method, the address and the status, so the message makes sense by
  // itself.
  core::Error e = getJSON(svc.base() + "/nowhere", out);
  EXPECT_EQ(e.message(), "GET " + svc.base() + "/nowhere: 404 Not Found");
}

}  // namespace
}  // namespace oauth
