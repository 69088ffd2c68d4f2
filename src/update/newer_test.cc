/*
 * Checks newer on pairs of versions, some of them in both orders.
 */
#include "update/newer.h"

#include <gtest/gtest.h>

namespace update {

TEST(Newer, ComparesPartByPartAsNumbers) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  } cases[] = {
      {"0.1.11", "0.1.9", true},   {"0.1.9", "0.1.11", false}, {"1.10", "1.2", true},
      {"1.2", "1.10", false},      {"2", "1.99.99", true},     {"1.0", "1.0.0", false},
      {"1.0.0", "1.0", false},     {"1.0.1", "1.0", true},     {"0.1.11", "0.1.11", false},
      {"v2", "1", false},          {"1.x", "1.0", false},      {"", "0", false},
      {"0.2", "", true},           {"99999999999999999999999", "1", true},
  };
  // "v2" reads as 0 and so is not above "1", while the long run of nines saturates and still is.
  for (const auto& c : cases) EXPECT_EQ(newer(c.a, c.b), c.newer) << c.a << " over " << c.b;
}

}  // namespace update
