/*
 * Checks fmtDur on both sides of each change of unit, such as 59900ms and 60s, and with a negative
 * span and a 720-hour one. A failing case prints its tick count.
 */
#include "computers/duration.h"

#include <gtest/gtest.h>

namespace computers {
namespace {

using namespace std::chrono_literals;

TEST(FmtDur, EachRangeCutsTowardZero) {
  struct Case {
    core::Duration d;
    const char* want;
  } cases[] = {
      {-1500ms, "-1500ms"}, {0s, "0ms"},          {999ms, "999ms"},        {999999999ns, "999ms"},
      {1s, "1s"},           {59900ms, "59s"},     {60s, "1m 00s"},         {61s, "1m 01s"},
      {3599s, "59m 59s"},   {1h, "1h 00m"},       {1h + 59min + 59s, "1h 59m"}, {25h + 5min, "25h 05m"},
      {720h, "720h 00m"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmtDur(c.d), c.want) << c.d.count();
}

}  // namespace
}  // namespace computers
