/*
 * Checks the URL choice, header merging, quiet limit and base64 encoder without opening a
 * connection. The settings come from environment variables, so the tests that change them unset
 * them again at their end.
 */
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
  // The lower-case name has to be recognised as the same header, so that the stale token is
  // dropped and not sent beside the new one.
  const net::Headers req = {{"x-access-token", "stale"}, {"Content-Type", "application/proto"}};
  net::Headers got = t.apply(req);
  EXPECT_EQ(req.size(), 2u);
  EXPECT_EQ(got, (net::Headers{{"Content-Type", "application/proto"},
                               {"E2b-Sandbox-Id", "sbx-1"},
                               {"E2b-Sandbox-Port", "49983"},
                               {"X-Access-Token", "tok"},
                               {"Authorization", "Basic dXNlcjo="},
                               {"Keepalive-Ping-Interval", "50"}}));
  // With no request headers the result is just the added ones, and index 3 is Authorization.
  EXPECT_EQ(vmHeaders({"i", "t", "root"}).apply({})[3].second, "Basic cm9vdDo=");
}

// The quiet limit of a connection, and keepalives asked for often enough
// that a live link never reaches it.
TEST(VM, QuietLimitAndKeepalivesFromTheEnvironment) {
  using namespace std::chrono_literals;
  // The limit follows from the text, the keepalive from the limit: 90 * 5 / 12 is 37, and ten
  // minutes would give 250 but stop at 50. Text that is no duration ("soon") and a negative one
  // both fall back to two minutes.
  struct Case {
    const char* value;  // null: unset
    core::Duration limit;
    const char* keepalive;
  } cases[] = {
      {nullptr, 2min, "50"}, {"", 2min, "50"},    {"30", 30s, "12"},   {"90s", 90s, "37"},  {"10m", 10min, "50"},
      {"1", 1s, "1"},        {"0", 0s, "50"},     {"soon", 2min, "50"}, {"-5s", 2min, "50"},
  };
  api::Computer c;
  for (const Case& k : cases) {
    if (k.value) setenv("VELMORANE_QUIET_LIMIT", k.value, 1);
    else unsetenv("VELMORANE_QUIET_LIMIT");
    const char* shown = k.value ? k.value : "unset";
    EXPECT_EQ(quietLimit(), k.limit) << shown;
    VMClient client = vmClient(c, "user");
    EXPECT_EQ(client.quiet, k.limit) << shown;
    // The interval is the last header as long as plainReplies is off; turned on, it would put
    // another one behind it.
    EXPECT_EQ(client.transport.apply({}).back(), (std::pair<std::string, std::string>{"Keepalive-Ping-Interval", k.keepalive})) << shown;
  }
  unsetenv("VELMORANE_QUIET_LIMIT");
  EXPECT_EQ(quietError(2min), "connection to the VM closed: nothing heard from it for 2 minutes");
  EXPECT_EQ(quietError(90s), "connection to the VM closed: nothing heard from it for 90 seconds");
  EXPECT_EQ(quietError(1s), "connection to the VM closed: nothing heard from it for 1 second");
}

TEST(VM, Base64) {
  EXPECT_EQ(base64(""), "");
  EXPECT_EQ(base64("f"), "Zg==");
  EXPECT_EQ(base64("fo"), "Zm8=");
  EXPECT_EQ(base64("foo"), "Zm9v");
  // Bytes above 0x7f show that sign extension doesn't leak into the result, and reach the last
  // alphabet symbol.
  EXPECT_EQ(base64("\xff\xfe\xfd\xfc"), "//79/A==");
}

}  // namespace
}  // namespace envd
