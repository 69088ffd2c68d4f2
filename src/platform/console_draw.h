#pragma once
// A console that takes escape sequences in as text (Wine's does) still
// passes colours on to the terminal behind it, but a cursor movement or an
// erasure kept as text moves nothing in the console itself, so a line
// redrawn in place lands below instead. Output for such a console is split
// here into text and the operations to do as console calls. Pure, so it is
// tested on every platform.
#include <string_view>
#include <vector>

namespace platform {

struct DrawStep {
  enum Kind { text, up, down, right, left, column, eraseLine, eraseScreen, showCursor, hideCursor };
  Kind kind = text;
  // The text of a text step; the count, column (from 1) or erase mode of the others.
  std::string_view chars;
  int n = 0;
};

// Every other sequence (colours above all) stays in the text around it,
// as does a sequence cut off at the end.
std::vector<DrawStep> splitDrawing(std::string_view data);

}  // namespace platform
