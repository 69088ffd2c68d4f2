/*
 * Tests the text of the progress line and the moments at which Progress writes it. A recording
 * clock stands in for real time, so each sleep moves the time by an exact amount and both rates
 * and redraws can be predicted.
 */
#include "ui/progress.h"

#include <gtest/gtest.h>

#include "ui/terminal_fixture.h"

namespace ui {
namespace {

using testing::RecordingClock;
using namespace std::chrono_literals;

TEST(ProgressLine, ShowsDoneTotalRateAndTimeLeft) {
  struct Case {
    uint64_t done, total;
    double rate;
    const char* want;
  } cases[] = {
      {0, 0, 0, "0 B"},
      {512, 0, 300, "512 B  300 B/s"},
      {12 << 20, 90 << 20, 4 << 20, "12.0 MiB / 90.0 MiB  13%  4.00 MiB/s  0:20 left"},
      {1536, 1 << 30, 0, "1.50 KiB / 1.00 GiB  0%"},
      {(1ull << 30) - 1, 1ull << 30, 1 << 20, "1023 MiB / 1.00 GiB  99%  1.00 MiB/s  0:01 left"},
      {1 << 20, 3ull << 30, 1 << 18, "1.00 MiB / 3.00 GiB  0%  256 KiB/s  3:24:44 left"},
      {5 << 20, 5 << 20, 1 << 20, "5.00 MiB / 5.00 MiB  100%  1.00 MiB/s"},
      {0, 1ull << 40, 1, "0 B / 1.00 TiB  0%  1 B/s"},  // too long to be worth showing
  };
  // In the third case 12 of 90 MiB is 13.3%, shown as 13%, and the last case leaves out a time of
  // far more than 100 hours.
  for (const auto& c : cases) EXPECT_EQ(progressLine(c.done, c.total, c.rate), c.want) << c.want;
}

TEST(Progress, RedrawsAFewTimesASecondWithinTheWidthAndClearsAtTheEnd) {
  RecordingClock clock;
  core::StringWriter out;
  {
    Progress p(&out, 30, false, clock);
    p.update(0, 10 << 20);
    p.update(1 << 20, 10 << 20);
    EXPECT_EQ(out.out, "") << "no rate to show yet";
    clock.sleep(1s);
    p.update(2 << 20, 10 << 20);
    // The carriage return and 29 columns make 30 bytes, so the rate is cut after its first digit.
    EXPECT_EQ(out.out, "\r  2.00 MiB / 10.0 MiB  20%  2") << "cut to the width";
    clock.sleep(50ms);
    // Only 50 ms have passed since the last drawing, less than the 200 ms needed.
    p.update(3 << 20, 10 << 20);
    EXPECT_EQ(out.out.size(), 30u) << "redrawn too soon";
    clock.sleep(1s);
    p.update(3 << 20, 0);
    // 3 MiB in 2.05 seconds is 1.46 MiB/s. The new line has 22 columns, so seven spaces cover the
    // old 29.
    EXPECT_EQ(out.out.substr(30), "\r  3.00 MiB  1.46 MiB/s       ") << "the longer line blanked";
    out.out.clear();
  }
  EXPECT_EQ(out.out, "\r" + std::string(29, ' ') + "\r");

  core::StringWriter term;
  {
    Progress p(&term, 80, true, clock);
    p.update(0, 100);
    clock.sleep(1s);
    p.update(50, 100);
    p.finish();
    // Comes after finish, so neither this call nor the destructor adds to the output.
    p.update(60, 100);
  }
  EXPECT_EQ(term.out, "\r\033[2K  50 B / 100 B  50%  50 B/s  0:01 left\r\033[2K");

  core::StringWriter quiet;
  {
    Progress p(&quiet, 80, true, clock);
    p.update(0, 100);
    // No time passes between the reports, so no line is drawn and none needs clearing.
    p.update(100, 100);
  }
  EXPECT_EQ(quiet.out, "") << "a copy too quick to show leaves nothing behind";
}

}  // namespace
}  // namespace ui
