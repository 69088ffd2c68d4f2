/*
 * Runs deviceLogin against a scripted sign-in service and a clock that moves only when slept on,
 * so even a 15-minute expiry is tested at once. The scripts decide what the device and token
 * endpoints answer; the tests then check the outcome, the pauses taken and the forms the service
 * received. One test calls the decoder directly, with numbers no deadline could hold.
 */
#include "oauth/device.h"

#include <gtest/gtest.h>

#include "core/build_config.h"
#include "oauth/test_signin.h"

namespace oauth {
namespace {

using testing::FakeClock;
using testing::FakeSignIn;
using testing::Reply;

const Reply pending{400, R"({"error":"authorization_pending"})"};
const Reply slowDown{400, R"({"error":"slow_down"})"};
const Reply granted{200, R"({"access_token":"at","refresh_token":"rt","expires_in":3600})"};

// A device reply with the given numbers, written unquoted so that they parse as JSON numbers. Zero
// and negative values are passed through as they are, to reach the decoder's defaults.
Reply codes(int expiresIn, int interval) {
  return {200, R"({"device_code":"dc-1","user_code":"WDJB-MJHT","verification_uri":"https://id.example/device",)"
               R"("expires_in":)" + std::to_string(expiresIn) + R"(,"interval":)" + std::to_string(interval) + "}"};
}

TEST(DeviceLogin, PollsUntilApprovedAndBacksOffOnSlowDown) {
  FakeSignIn svc;
  // The interval of 0 makes the decoder choose 5 s, which the first expected pause shows.
  svc.scriptDevice(codes(600, 0));
  svc.scriptToken({pending, slowDown, slowDown, granted});
  FakeClock clock;
  core::StringWriter err;
  auto t = deviceLogin(clock, err);
  ASSERT_TRUE(t.ok()) << t.error().message();
  EXPECT_EQ(t->AccessToken, "at");
  // A pending answer leaves the pause at 5 s, while each slow_down adds 5: hence 5, 5, 10 and 15,
  // one pause before each of the four polls.
  EXPECT_EQ(clock.sleeps, (std::vector<long>{5, 5, 10, 15}));
  EXPECT_EQ(err.out, "To sign in, open https://id.example/device on any device and enter:\n\n    WDJB-MJHT\n\nWaiting...\n");

  auto dev = svc.devices().at(0);
  EXPECT_EQ(dev.find("client_id")->second, "velmorane-cli");
  EXPECT_EQ(dev.find("scope")->second, "openid email offline_access");
  EXPECT_EQ(dev.find("resource")->second, core::build::apiURL);
  auto poll = svc.tokens().at(0);
  EXPECT_EQ(poll.find("grant_type")->second, "urn:ietf:params:oauth:grant-type:device_code");
  EXPECT_EQ(poll.find("device_code")->second, "dc-1");
  EXPECT_EQ(poll.find("resource")->second, core::build::apiURL);
}

TEST(DeviceLogin, EndsOnDenialOtherCodesAndTheDeadline) {
  struct Case {
    Reply codes;
    Reply poll;
    std::string err;
    size_t polls;
  } cases[] = {
      {codes(600, 5), {400, R"({"error":"access_denied","error_description":"no"})"}, "sign-in was cancelled", 1},
      {codes(600, 5), {400, R"({"error":"expired_token"})"}, "token: 400 Bad Request expired_token", 1},
      // The deadline is checked before each sleep: polls at 5, 10 and 15.
      {codes(12, 5), pending, "the code expired; run `velmorane auth login` again", 3},
      // Zero means 900 seconds, polled every 5.
      {codes(0, 0), pending, "the code expired; run `velmorane auth login` again", 180},
      // So do negative ones: no polling without a pause.
      {codes(-1, -5), pending, "the code expired; run `velmorane auth login` again", 180},
      {{400, R"({"error":"invalid_client"})"}, pending, "sign-in service: 400 Bad Request", 0},
  };
  // Each case gets its own service and clock, so the poll count starts from zero.
  for (const auto& c : cases) {
    FakeSignIn svc;
    svc.scriptDevice(c.codes);
    // A script's last reply is repeated for good, so one pending reply answers each poll up to the
    // deadline, 900 / 5 = 180 of them in the longest cases.
    svc.scriptToken({c.poll});
    FakeClock clock;
    core::DiscardWriter err;
    auto t = deviceLogin(clock, err);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().message(), c.err);
    EXPECT_EQ(svc.tokens().size(), c.polls) << c.err;
  }
}

TEST(DeviceLogin, WaitsTooLongForATimePointAreHeldToADay) {
  // Both numbers are the largest int64_t. The codes and the address are left out, and decoding
  // must still succeed.
  auto j = core::parseJSON(R"({"expires_in": 9223372036854775807, "interval": 9223372036854775807})");
  auto d = decodeDeviceCodes(*j);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->expires_in, 24 * 3600);
  EXPECT_EQ(d->interval, 3600);
}

TEST(DeviceLogin, NeedsTheServiceAndItsDeviceEndpoint) {
  {
    // Discovery works here but names no device endpoint, so the call ends before it asks for
    // codes.
    FakeSignIn svc(false);
    FakeClock clock;
    auto t = deviceLogin(clock);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().message(),
              "the sign-in service doesn't support code sign-in; run `velmorane auth login` on a machine with a browser");
  }
  // Nothing is expected to listen on port 1, so discovery itself fails. Only the start of the
  // message is compared, since the rest is the transport's own wording.
  testing::ScopedEnv e("VELMORANE_AUTH_URL", "http://127.0.0.1:1/api/auth");
  FakeClock clock;
  auto t = deviceLogin(clock);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().message().rfind("sign-in service: GET http://127.0.0.1:1/api/auth/.well-known/openid-configuration", 0), 0u)
      << t.error().message();
}

}  // namespace
}  // namespace oauth
