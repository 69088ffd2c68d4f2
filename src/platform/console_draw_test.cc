#include "platform/console_draw.h"

#include <string>

#include <gtest/gtest.h>

namespace platform {
namespace {

// Steps written out: text as itself in brackets, the others by name and number.
std::string shown(std::string_view data) {
  static const char* names[] = {"", "up", "down", "right", "left", "column", "eraseLine", "eraseScreen", "show", "hide"};
  std::string out;
  for (const auto& s : splitDrawing(data)) {
    if (!out.empty()) out += " ";
    if (s.kind == DrawStep::text) out += "[" + std::string(s.chars) + "]";
    else out += names[s.kind] + std::string(s.kind == DrawStep::showCursor || s.kind == DrawStep::hideCursor ? "" : std::to_string(s.n));
  }
  return out;
}

TEST(SplitDrawing, MovesAndErasuresAreStepsAndEverythingElseStaysText) {
  struct Case {
    std::string data, want;
  } cases[] = {
      {"plain", "[plain]"},
      {"", ""},
      // A spinner's frame: back to the line's start, cleared, coloured text.
      {"\r\x1b[2K\x1b[38;5;69m\xe2\x96\xa0\x1b[0m Creating", "[\r] eraseLine2 [\x1b[38;5;69m\xe2\x96\xa0\x1b[0m Creating]"},
      // A menu's redraw: up three lines, each cleared.
      {"\x1b[3A\x1b[2Kone\n\x1b[Ktwo", "up3 eraseLine2 [one\n] eraseLine0 [two]"},
      {"\x1b[A\x1b[0B\x1b[5C\x1b[D\x1b[7G\x1b[J\x1b[2J", "up1 down1 right5 left1 column7 eraseScreen0 eraseScreen2"},
      {"\x1b[?25lframe\x1b[?25h", "hide [frame] show"},
      // Not ours: a key's modifiers, another private mode, an erase mode
      // beyond 2, a sequence cut off at the end.
      {"\x1b[1;5A\x1b[?2004h\x1b[3Kx\x1b[", "[\x1b[1;5A\x1b[?2004h\x1b[3Kx\x1b[]"},
      {"end\x1b[12", "[end\x1b[12]"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(c.data), c.want) << c.want;
}

}  // namespace
}  // namespace platform
