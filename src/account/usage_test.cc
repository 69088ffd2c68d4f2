/*
 * Pins the text that usageText gives for hand-made usage rows and credit: totals, the chart of 30
 * days, the list of computers and the colour codes. The tests build a Me through withUsage, set
 * credit where it matters, and compare the whole output or look for fragments of it. The day is
 * passed in as a constant, so the results don't depend on when the tests run.
 */
#include "account/usage.h"

#include <gtest/gtest.h>

#include "ui/colour.h"

namespace account {
namespace {

using namespace std::chrono;

// With this day the chart starts on 2027-02-06, which is 29 days back because February 2027 has 28
// days.
constexpr year_month_day today = 2027y / March / 7;

Me withUsage(std::vector<DayUsage> usage) {
  Me m;
  m.Plan = "free";
  m.Usage = std::move(usage);
  return m;
}

TEST(Usage, RowsChartAndComputers) {
  Me m = withUsage({
      {"2027-03-07", "box", 7000},  // the busiest day: the full block
      {"2027-03-06", "box", 800},   // with ci below a seventh of it: still the lowest bar
      {"2027-03-06", "ci", 100},
      {"2027-02-06", "box", 1200},  // the first day of the chart, level 1
      {"2027-02-05", "old", 3600},  // outside the chart, still in the totals
  });
  // The overdrawn trial lowers the total: 7200 - 90 = 7110 seconds, shown as 1h 58m. The bonus
  // kind is neither added nor printed.
  m.Credit = {{{"trial", {-90, 3600}}, {"month", {7200, 7200}}, {"bonus", {99999, 99999}}}};
  std::string chart = "▂";
  for (int i = 0; i < 27; ++i) chart += "·";
  chart += "▁█";
  // The rows add up to 12700 seconds, which is 3h 31m 40s; the spare seconds are cut, not rounded.
  EXPECT_EQ(usageText(m, false, today),
            "\n"
            "  Plan          Free · upgrade in the web app: velmorane billing\n"
            "  Credit left   1h 58m (small-computer hours; large uses 2×)\n"
            "                month 2h 00m · trial 0h -1m\n"
            "  Last 30 days  3h 31m\n"
            "\n"
            "  " + chart + "\n"
            "  30 days ago              today\n"
            "\n"
            "  By computer\n"
            "  box                      2h 30m\n"
            "  old                      1h 00m\n"
            "  ci                       0h 01m\n"
            "\n");
}

TEST(Usage, NothingUsedYet) {
  Me m = withUsage({});
  m.Credit = {{{"month", {3600, 3600}}}};
  std::string text = usageText(m, false, today);
  std::string dots;
  for (int i = 0; i < 30; ++i) dots += "·";
  EXPECT_NE(text.find("  " + dots + "\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("By computer"), std::string::npos);
  EXPECT_EQ(text.find("month 1h 00m"), std::string::npos) << "one credit kind makes no parts line";
  // Absent credit and usage read as none, not a failure.
  EXPECT_NE(usageText(Me{}, false, today).find("Credit left   0h 00m"), std::string::npos);
}

TEST(Usage, TheEightBusiestComputers) {
  std::vector<DayUsage> usage;
  for (int i = 1; i <= 9; ++i) usage.push_back({"2027-03-07", "c" + std::to_string(i), i * 60});
  std::string text = usageText(withUsage(usage), false, today);
  // c1 has 60 seconds, the least of the nine, so it is the one left out.
  EXPECT_EQ(text.find("c1 "), std::string::npos) << text;
  EXPECT_LT(text.find("c9 "), text.find("c8 "));
  EXPECT_NE(text.find("c2 "), std::string::npos);
}

TEST(Usage, ColoursByLevelOnlyWhenAsked) {
  // The peak of 700 is level 7, and 300 * 7 / 700 gives level 3.
  Me m = withUsage({{"2027-03-07", "box", 700}, {"2027-03-06", "box", 300}});
  std::string coloured = usageText(m, true, today);
  EXPECT_NE(coloured.find(ui::fg(3, 4, false) + "█" + ui::reset), std::string::npos);  // level 7
  EXPECT_NE(coloured.find(ui::fg(1, 4, false) + "▄" + ui::reset), std::string::npos);  // level 3
  EXPECT_NE(coloured.find(std::string(ui::dim) + "·" + ui::reset), std::string::npos);
  EXPECT_NE(coloured.find(ui::fg(2, 4, false) + "By computer" + ui::reset), std::string::npos);
  EXPECT_EQ(usageText(m, false, today).find('\033'), std::string::npos);
}

}  // namespace
}  // namespace account
