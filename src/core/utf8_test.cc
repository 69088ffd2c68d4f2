#include "core/utf8.h"

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(Upper, ByCharacterNotByByte) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"pro", "PRO"},
      {"équipe øre ÿ", "ÉQUIPE ØRE Ÿ"},
      {"łódź ĳ", "ŁÓDŹ Ĳ"},  // Latin Extended-A pairs, both parities
      {"ωμέγα ς", "ΩΜΈΓΑ Σ"},
      {"ёлка ӂ", "ЁЛКА Ӂ"},
      {"日本 42 ß", "日本 42 ß"},
      {"a\xff\xc3", "A\xff\xc3"},  // bytes that are not UTF-8 pass unchanged
  };
  for (const Case& c : cases) EXPECT_EQ(upper(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace core
