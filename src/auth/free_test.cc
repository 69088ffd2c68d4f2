/*
 * Plays the trial service on a loopback server, with the state kept in a temporary directory: one
 * call that grants a key, then one that is refused. The handler fills captured variables so the
 * test can see what was sent.
 */
#include "auth/free.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "auth/device_id.h"
#include "net/test_server.h"
#include "oauth/test_signin.h"

namespace auth {
namespace {

using oauth::testing::ScopedEnv;

TEST(StartFree, GetsAKeyForThisDeviceAndSavesIt) {
  auto device = deviceID();
  if (!device.ok()) GTEST_SKIP() << "no machine identifier here";
  char tmpl[] = "/tmp/auth-free-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  ScopedEnv config("VELMORANE_CONFIG_DIR", dir);

  net::testing::LoopbackServer api;
  std::string sent, auth, key;
  int status = 201;
  api.server().Post("/v1/anon", [&](const httplib::Request& req, httplib::Response& res) {
    sent = req.get_header_value("X-Velmorane-Device");
    // The two headers are joined so that one comparison with "" shows that neither was sent.
    auth = req.get_header_value("Authorization") + req.get_header_value("X-Api-Key");
    res.status = status;
    res.set_content(status < 300 ? R"({"anonKey":"anon_1","expiresInSeconds":3600})"
                                 : R"({"code":403,"message":"the free trial on this device was already used"})",
                    "application/json");
  });
  ScopedEnv url("VELMORANE_API_URL", api.start());

  state::State st;
  // An unrelated field, to show that saving the key keeps it.
  st.Last = "box";
  ASSERT_FALSE(startFree(st));
  EXPECT_EQ(sent, *device);
  EXPECT_EQ(auth, "");
  EXPECT_EQ(st.AnonKey, "anon_1");
  auto disk = state::loadState();
  EXPECT_EQ(disk->AnonKey, "anon_1");
  EXPECT_EQ(disk->Last, "box");

  // The handler reads status by reference, so the next call is refused.
  status = 403;
  state::State again;
  EXPECT_EQ(startFree(again).message(), "free trial: the free trial on this device was already used (403)");
  EXPECT_EQ(again.AnonKey, "");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace auth
