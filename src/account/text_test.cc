/*
 * Pins down the wording of durations, dates, plan lines and provider labels. The tests that print
 * dates set a local zone first, because the conversion uses local time and the results would
 * otherwise vary by machine. Expected strings are compared in full.
 */
#include "account/text.h"

#include <gtest/gtest.h>

#include "account/zone_test.h"

namespace account {
namespace {

using namespace std::chrono;

// Dereferences the parse result directly, so the literal must be valid RFC 3339.
system_clock::time_point at(const char* rfc3339) { return *core::parseRFC3339(rfc3339); }

TEST(Text, HoursAndMinutes) {
  struct {
    int64_t seconds;
    const char* text;
  } cases[] = {{0, "0h 00m"}, {59, "0h 00m"}, {3660, "1h 01m"}, {90000, "25h 00m"}, {-90, "0h -1m"}, {-3720, "-1h -2m"}};
  for (const auto& c : cases) EXPECT_EQ(hm(c.seconds), c.text) << c.seconds;
}

TEST(Text, DatesAreLocal) {
  // Nine hours east of UTC: late on 6 March in UTC is already 7 March there.
  testing::LocalZone zone("XYZ-9");
  // POSIX zone strings count west as positive, hence -9 for nine hours east: 20:00 UTC becomes
  // 05:00 the next day.
  EXPECT_EQ(longDate(at("2027-03-06T20:00:00Z")), "7 Mar 2027");
  // 16:00 UTC is 01:00 the next morning, which also crosses into a new month and year.
  EXPECT_EQ(shortDate(at("2027-12-31T16:00:00Z")), "1 Jan");
  EXPECT_EQ(dayKey(localDay(at("2027-03-06T20:00:00Z"))), "2027-03-07");
}

TEST(Text, PlanLine) {
  testing::LocalZone zone("UTC0");
  auto renews = at("2027-03-07T12:00:00Z");
  struct {
    std::string plan;
    std::optional<system_clock::time_point> renews;
    bool cancels;
    const char* line;
  } cases[] = {
      {"pro", std::nullopt, true, "Pro"},
      {"pro", renews, true, "Pro · ends 7 Mar 2027"},
      {"pro", renews, false, "Pro · renews 7 Mar 2027"},
      {"Pro", renews, false, "Free · upgrade in the web app: velmorane billing"},
      {"", std::nullopt, false, "Free · upgrade in the web app: velmorane billing"},
  };
  // Without a renewal date cancels has no effect, and "Pro" with a capital is not the plan "pro".
  for (const auto& c : cases) {
    Me m;
    m.Plan = c.plan;
    m.Renews = c.renews;
    m.Cancels = c.cancels;
    EXPECT_EQ(planLine(m), c.line) << c.plan;
  }
}

TEST(Text, ProviderLabels) {
  EXPECT_EQ(providerLabel("google"), "Google");
  EXPECT_EQ(providerLabel("github"), "GitHub");
  EXPECT_EQ(providerLabel("credential"), "email");
  EXPECT_EQ(providerLabel(""), "email");
  EXPECT_EQ(providerLabel("saml"), "saml");
}

}  // namespace
}  // namespace account
