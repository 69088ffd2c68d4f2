/*
 * Checks that the argument splitters act only on the first "--", so that flags meant for the
 * command behind it come through untouched.
 */
#include "cli/dispatch.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

using V = std::vector<std::string>;

TEST(Dispatch, TakeJSONStopsAtDashDash) {
  auto [a, j] = takeJSON({"box", "--json", "--", "printenv", "--json"});
  EXPECT_TRUE(j);
  EXPECT_EQ(a, (V{"box", "--", "printenv", "--json"}));
  auto [b, k] = takeJSON({"--", "--json"});
  EXPECT_FALSE(k);
  EXPECT_EQ(b, (V{"--", "--json"}));
}

TEST(Dispatch, SplitDashDash) {
  auto [before, after] = splitDashDash({"a", "--", "b", "--", "c"});
  EXPECT_EQ(before, (V{"a"}));
  EXPECT_EQ(after, (V{"b", "--", "c"}));
  // Without a "--" the whole list counts as coming before it.
  auto [all, none] = splitDashDash({"a"});
  EXPECT_EQ(all, (V{"a"}));
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace cli
