/*
 * Checks the sign-in settings under environment overrides that last for one scope, and the PKCE
 * helpers against fixed results.
 */
#include "oauth/settings.h"

#include <gtest/gtest.h>

#include "core/build_config.h"
#include "oauth/pkce.h"
#include "oauth/test_signin.h"

namespace oauth {
namespace {

using testing::ScopedEnv;

TEST(Settings, IssuerLosesOneTrailingSlashOnly) {
  {
    ScopedEnv e("VELMORANE_AUTH_URL", "https://id.example/api/auth/");
    EXPECT_EQ(issuer(), "https://id.example/api/auth");
  }
  {
    ScopedEnv e("VELMORANE_AUTH_URL", "https://id.example/api/auth//");
    EXPECT_EQ(issuer(), "https://id.example/api/auth/");
  }
  // An empty variable counts as not set, so the built-in issuer is used.
  ScopedEnv e("VELMORANE_AUTH_URL", "");
  EXPECT_EQ(issuer(), core::build::authURL);
}

TEST(Settings, ClientIDAndResource) {
  {
    ScopedEnv e("VELMORANE_CLIENT_ID", "");
    EXPECT_EQ(clientID(), "velmorane-cli");
  }
  ScopedEnv e("VELMORANE_CLIENT_ID", "other");
  EXPECT_EQ(clientID(), "other");
  ScopedEnv api("VELMORANE_API_URL", "http://127.0.0.1:1");
  EXPECT_EQ(resource(), core::build::apiURL) << "the audience never follows VELMORANE_API_URL";
}

TEST(Pkce, RandomStringsAndChallenge) {
  auto a = randString(), b = randString();
  ASSERT_TRUE(a.ok() && b.ok());
  // Of the 32 bytes, ten groups of three make 40 characters and the two left over make 3.
  EXPECT_EQ(a->size(), 43u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
  EXPECT_EQ(base64url(""), "");
  EXPECT_EQ(base64url("f"), "Zg");
  EXPECT_EQ(base64url("fo"), "Zm8");
  EXPECT_EQ(base64url("foo"), "Zm9v");
  // The bits split into 62, 63 and 60. This covers both characters in which the URL alphabet
  // differs from plain base64, and bytes above 0x7F.
  EXPECT_EQ(base64url("\xfb\xff"), "-_8");
  EXPECT_EQ(codeChallenge("dBjftJeZ4CVP-mJ92K1t_5hKz4T3L2mpf7Lk4p9AfYk"), "sWZz2WixvqEYcar5edr_GgK5HDyn390w96QHQZSXgcg");
}

}  // namespace
}  // namespace oauth
