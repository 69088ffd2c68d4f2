#include "core/utf8.h"

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(Utf8, ExcerptKeepsShortTextAndCutsLongTextOnACharacter) {
  EXPECT_EQ(excerpt("short", 300), "short");
  EXPECT_EQ(excerpt(std::string(300, 'x'), 300), std::string(300, 'x'));
  std::string cut = excerpt(std::string(100 << 20, 'x'), 300);
  EXPECT_LE(cut.size(), 300u);
  EXPECT_TRUE(cut.ends_with("x…"));
  // "é" is two bytes: none is split, however the limit falls.
  for (size_t limit = 5; limit < 12; ++limit) {
    std::string e = excerpt("éééééééééé", limit);
    EXPECT_LE(e.size(), limit);
    EXPECT_TRUE(validUTF8(e)) << limit;
  }
}

TEST(Utf8, AppendEncodesEveryLength) {
  std::string out;
  for (uint32_t cp : {0x41u, 0xE9u, 0x20ACu, 0x1F600u}) appendUTF8(out, cp);
  EXPECT_EQ(out, "Aé€😀");
  EXPECT_TRUE(validUTF8(out));
  EXPECT_FALSE(validUTF8("\xed\xa0\x80"));
}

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
