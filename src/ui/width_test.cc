#include "ui/width.h"

#include <gtest/gtest.h>

namespace ui {
namespace {

TEST(Width, ColumnsNotBytes) {
  struct Case {
    std::string text;
    size_t cols;
  } cases[] = {
      {"", 0},
      {"ci key", 6},
      {"café", 4},             // é is two bytes, one column
      {"cafe\u0301", 4},       // a combining accent takes none
      {"日本語", 6},           // wide characters take two
      {"🚀x", 3},
      {"\xff\xfe", 2},         // broken UTF-8: a column per byte, no crash
      {"\xe6\x97", 2},         // a sequence cut short
  };
  for (const auto& c : cases) EXPECT_EQ(displayWidth(c.text), c.cols) << c.text;
}

TEST(Width, PadsButNeverCuts) {
  EXPECT_EQ(padRight("日本", 6), "日本  ");
  EXPECT_EQ(padRight("a-very-long-name", 4), "a-very-long-name");
}

TEST(Width, CutsToColumnsKeepingColour) {
  struct Case {
    std::string text;
    size_t width;
    std::string want;
  } cases[] = {
      {"Run a new computer", 18, "Run a new computer"},  // fits exactly: as it is
      {"Run a new computer", 10, "Run a new…"},
      {"日本語", 4, "日…"},  // a wide character that would straddle the edge goes whole
      {"Just get started \033[2m(free)\033[0m", 23, "Just get started \033[2m(free)\033[0m"},
      {"Just get started \033[2m(free)\033[0m", 20, "Just get started \033[2m(f…\033[0m"},
      {"abc", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cutToWidth(c.text, c.width), c.want) << c.text << " in " << c.width;
}

}  // namespace
}  // namespace ui
