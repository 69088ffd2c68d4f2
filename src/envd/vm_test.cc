#include "envd/vm.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "core/build_config.h"

namespace envd {
namespace {

TEST(VM, SandboxURLFromEnvironment) {
  setenv("VELMORANE_SANDBOX_URL", "", 1);
  EXPECT_EQ(sandboxURL(), core::build::sandboxURL) << "empty counts as unset";
  setenv("VELMORANE_SANDBOX_URL", "http://127.0.0.1:9/", 1);
  EXPECT_EQ(sandboxURL(), "http://127.0.0.1:9/");
  unsetenv("VELMORANE_SANDBOX_URL");
  EXPECT_EQ(sandboxURL(), core::build::sandboxURL);
}

TEST(VM, HeadersReplaceEarlierValuesOnACopy) {
  vmHeaders t{"sbx-1", "tok", "user"};
  const net::Headers req = {{"x-access-token", "stale"}, {"Content-Type", "application/proto"}};
  net::Headers got = t.apply(req);
  EXPECT_EQ(req.size(), 2u);
  EXPECT_EQ(got, (net::Headers{{"Content-Type", "application/proto"},
                               {"E2b-Sandbox-Id", "sbx-1"},
                               {"E2b-Sandbox-Port", "49983"},
                               {"X-Access-Token", "tok"},
                               {"Authorization", "Basic dXNlcjo="},
                               {"Keepalive-Ping-Interval", "50"}}));
  EXPECT_EQ(vmHeaders({"i", "t", "root"}).apply({})[3].second, "Basic cm9vdDo=");
}

TEST(VM, Base64) {
  EXPECT_EQ(base64(""), "");
  EXPECT_EQ(base64("f"), "Zg==");
  EXPECT_EQ(base64("fo"), "Zm8=");
  EXPECT_EQ(base64("foo"), "Zm9v");
  EXPECT_EQ(base64("\xff\xfe\xfd\xfc"), "//79/A==");
}

}  // namespace
}  // namespace envd
