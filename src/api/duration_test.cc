/*
 * Checks parseDuration against a table of accepted and refused texts, including values at both
 * ends of the range.
 */
#include "api/duration.h"

#include <gtest/gtest.h>

namespace api {
namespace {

using namespace std::chrono_literals;

TEST(Duration, Parses) {
  struct Case {
    const char* text;
    std::optional<core::Duration> want;
  } cases[] = {
      {"90s", 90s},
      {"1h30m", 90min},
      {"2.5m", 150s},
      {"-1s", -1s},
      {"+5ms", 5ms},
      {"0", 0s},
      {"-0", 0s},
      {"1µs", 1us},
      {"1us", 1us},
      {".5s", 500ms},
      {"1.s", 1s},
      {"1h1m1s1ms1us1ns", 1h + 1min + 1s + 1ms + 1us + 1ns},
      {"0.000000001s", 1ns},
      {"2562047h", 2562047h},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"1d", std::nullopt},
      {"10", std::nullopt},
      {"s", std::nullopt},
      {".s", std::nullopt},
      {"1s ", std::nullopt},
      {"-", std::nullopt},
      {"3000000h", std::nullopt},
      {"9223372036854775808ns", std::nullopt},
      {"-9223372036854775808ns", core::Duration::min()},
      // Parts that add up past the range, even to a sum that wraps to zero.
      {"-4611686018427387904ns4611686018427387904ns9223372036854775808ns", std::nullopt},
  };
  // The limits are those of 64-bit nanoseconds: 2562047h is about 9.2233692e18 ns and just fits,
  // 3000000h is about 1.08e19 ns and doesn't. The last case adds 2^62 + 2^62 + 2^63 = 2^64, which
  // would wrap to 0 if only the final sum were looked at.
  for (const auto& c : cases) EXPECT_EQ(parseDuration(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace api
