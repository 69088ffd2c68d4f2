#include "core/format.h"

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(Quote, PrintableTextAsItIsEverythingElseEscaped) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"run my-agent", R"("run my-agent")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      // Printable beyond ASCII: letters, marks, symbols, emoji, U+FFFD itself.
      {"héllo wörld ✓ 日本 e\xcc\x81 😀 \xef\xbf\xbd", "\"héllo wörld ✓ 日本 e\xcc\x81 😀 \xef\xbf\xbd\""},
      // Spaces other than " ", controls and format characters, unassigned.
      {"no\xc2\xa0" "break", R"("no\u00a0break")"},
      {"\xc2\x85\xc2\xad", R"("\u0085\u00ad")"},
      {"a\xe2\x80\x8b" "b\xe2\x80\xa8" "c\xe2\x80\xae", R"("a\u200bb\u2028c\u202e")"},
      {"\xf3\xa0\x80\x81\xf4\x8f\xbf\xbf", R"("\U000e0001\U0010ffff")"},
      // Bytes that are not well-formed UTF-8, each on its own.
      {"\xff", R"("\xff")"},
      {"caf\xe9!", R"("caf\xe9!")"},
      {"\xc3", R"("\xc3")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"\xe2\x9c" "x", R"("\xe2\x9cx")"},
  };
  for (const Case& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.want;
}

TEST(Visible, TerminalControlShownAsQuoteShowsIt) {
  struct Case {
    std::string in;
    Lines lines;
    std::string want;
  } cases[] = {
      {"my-agent · 日本", Lines::escaped, "my-agent · 日本"},
      // Window title (OSC 0), clipboard (OSC 52), clear screen, an 8-bit CSI.
      {"a\x1b]0;owned\x07" "b", Lines::escaped, R"(a\x1b]0;owned\ab)"},
      {"\x1b]52;c;ZWNobw==\x1b\\", Lines::escaped, R"(\x1b]52;c;ZWNobw==\x1b\)"},
      {"\x1b[2J\x1b[H", Lines::escaped, R"(\x1b[2J\x1b[H)"},
      {"\xc2\x9b" "2J", Lines::escaped, R"(\u009b2J)"},
      // Carriage returns could overwrite a line; invalid bytes are shown by value.
      {"ok\rfake", Lines::kept, R"(ok\rfake)"},
      {"caf\xe9", Lines::escaped, R"(caf\xe9)"},
      // Quotes and backslashes need no escaping to be harmless.
      {R"(say "hi" C:\dir)", Lines::escaped, R"(say "hi" C:\dir)"},
      {"one\ntwo\t", Lines::escaped, R"(one\ntwo\t)"},
      {"one\ntwo\t", Lines::kept, "one\ntwo\\t"},
  };
  for (const Case& c : cases) EXPECT_EQ(visible(c.in, c.lines), c.want) << c.want;
}

}  // namespace
}  // namespace core
