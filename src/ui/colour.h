#pragma once
// Whether a stream gets colour, and the palette every screen draws with.
#include <string>

namespace ui {

inline constexpr const char* dim = "\033[2m";
inline constexpr const char* reset = "\033[0m";
inline constexpr const char* grey = "\033[38;5;238m";

// A console stream, with NO_COLOR unset or empty and TERM not "dumb".
// Evaluated at every call.
bool colorful(int fd);

// A colour of the palette: 24-bit value and 256-colour index.
struct Rgb {
  int r, g, b, n;
  bool operator==(const Rgb&) const = default;
};
// Stop i (0 to 3) of the left-to-right gradient, and the highlight.
const Rgb& gradientStop(int i);
const Rgb& highlightColour();
// The sequence selecting c as foreground (layer 38) or background (48):
// 24-bit when COLORTERM says so, else the 256-colour index.
std::string sgr(int layer, const Rgb& c);

// Foreground colour: the highlight when bright, else stop floor(i*4/n) of
// the gradient; 24-bit when COLORTERM says so, else the 256-colour index.
std::string fg(int i, int n, bool bright);

// The check mark, coloured for a colourful stream.
std::string tick(int fd);

// Two spaces before every non-blank line, on a colourful stream only.
std::string indent(int fd, const std::string& text);

}  // namespace ui
