/*
 * Turns palette entries into escape sequences and decides whether a stream should get them. The
 * environment is read again at each call, so a changed variable takes effect at once. The sequence
 * builders don't check the stream; callers ask colorful first, as tick and indent do.
 */
#include "ui/colour.h"

#include "core/env.h"
#include "core/format.h"
#include "platform/terminal.h"

namespace ui {

namespace {
constexpr Rgb stops[4] = {{174, 191, 255, 147}, {125, 151, 255, 111}, {79, 114, 255, 69}, {47, 91, 255, 63}};
constexpr Rgb highlight = {243, 246, 255, 189};

bool trueColour() {
  std::string ct = core::getEnv("COLORTERM");
  return ct.find("truecolor") != std::string::npos || ct.find("24bit") != std::string::npos;
}
}  // namespace

const Rgb& gradientStop(int i) { return stops[i < 0 ? 0 : i > 3 ? 3 : i]; }
const Rgb& highlightColour() { return highlight; }

std::string sgr(int layer, const Rgb& c) {
  if (trueColour()) return core::format("\033[%d;2;%d;%d;%dm", layer, c.r, c.g, c.b);
  return core::format("\033[%d;5;%dm", layer, c.n);
}

bool colorful(int fd) {
  if (!platform::isTerminal(fd)) return false;
  if (core::envSet("NO_COLOR")) return false;
  return core::getEnv("TERM") != "dumb";
}

std::string fg(int i, int n, bool bright) {
  // i must stay within 0 to n - 1 to index the four stops: column 53 of 54 gives 212 / 54 = 3.
  return sgr(38, bright ? highlight : stops[n > 0 ? (i * 4 / n) : 0]);
}

std::string tick(int fd) {
  if (!colorful(fd)) return "✓";
  return fg(2, 4, false) + "✓" + reset;
}

std::string indent(int fd, const std::string& text) {
  if (!colorful(fd)) return text;
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    // The newline belongs to its piece, so a last line without one stays without one.
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    std::string_view piece(text.data() + start, end - start);
    if (piece.find_first_not_of(" \t\r\n\v\f") != std::string_view::npos) out += "  ";
    out += piece;
    start = end;
  }
  return out;
}

}  // namespace ui
