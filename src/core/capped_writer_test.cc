/*
 * Feeds a table of write sequences to a writer with a cap of six bytes, and checks what is kept,
 * counted and reported as cut.
 */
#include "core/capped_writer.h"

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(CappedWriter, KeepsTheFirstBytesAndCountsTheRest) {
  struct Case {
    const char* what;
    std::vector<std::string> writes;
    std::string kept;
  };
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  // In the fifth case "abcd" and the euro sign make seven bytes. Six fit, ending in E2 82; E2
  // announces three bytes but only two are there, so both go and four remain.
  const Case cases[] = {
      {"under the cap", {"ab", "cd"}, "abcd"},
      {"exactly the cap", {"abcdef"}, "abcdef"},
      {"cut inside a write", {"abcd", "efgh"}, "abcdef"},
      {"nothing after the cap", {"abcdef", "g", "h"}, "abcdef"},
      {"a character cut in two goes whole", {"abcd" + euro}, "abcd"},
      {"a character the cap ends on stays", {"abc" + euro + "x"}, "abc" + euro},
      {"bytes that are no UTF-8 stay as they are", {"abcde\xFF\xFF"}, "abcde\xFF"},
  };
  for (const auto& c : cases) {
    // A new writer for each case, since one that is full stays full.
    CappedWriter w(6);
    uint64_t total = 0;
    for (const auto& s : c.writes) {
      EXPECT_FALSE(w.write(s));
      total += s.size();
    }
    EXPECT_EQ(w.kept(), c.kept) << c.what;
    EXPECT_EQ(w.total(), total) << c.what;
    EXPECT_EQ(w.cut(), total > c.kept.size()) << c.what;
  }
}

}  // namespace
}  // namespace core
