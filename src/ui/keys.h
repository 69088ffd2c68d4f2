#pragma once
// Key presses read from a console in raw mode.
#include <string_view>
#include <vector>

namespace ui {

enum key : int { keyUp = 1, keyDown, keyEnter, keyEsc, keyQuit, keyBackspace, keyChar };

struct press {
  key k{};
  char c = 0;  // the printable character of a keyChar, else zero
  bool operator==(const press&) const = default;
};

// Decodes a block of bytes as typed on a console: arrows (CSI and SS3
// forms), Enter, Esc, Ctrl-C/Ctrl-D, Backspace and printable characters.
// Other control sequences and bytes give nothing.
std::vector<press> parseKeys(std::string_view bytes);

// One read of up to 256 bytes from in, decoded. End of input or a failed
// read gives a single keyQuit, so a closed input cannot keep a menu open.
std::vector<press> readKeys(int in);
std::vector<press> readKeys();

}  // namespace ui
