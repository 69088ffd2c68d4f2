/*
 * Turns raw console bytes into key presses in one pass, without keeping state between reads. A
 * sequence split across two reads is therefore not joined.
 */
#include "ui/keys.h"

#include "platform/input.h"

namespace ui {

std::vector<press> parseKeys(std::string_view bytes) {
  std::vector<press> out;
  size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    // Unsigned, so that bytes from 128 up do not turn negative in the comparisons.
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b == 0x1b) {
      if (i + 1 < n && (bytes[i + 1] == '[' || bytes[i + 1] == 'O')) {
        size_t j = i + 2;
        while (j < n && !(bytes[j] >= 0x40 && bytes[j] <= 0x7e)) j++;
        if (j >= n) break;  // cut off before its final byte
        char final = bytes[j];
        // Only a final byte directly after the introducer counts as an arrow; "1;5A" carries
        // parameters and is swallowed.
        if (j == i + 2) {
          if (final == 'A') out.push_back({keyUp, 0});
          if (final == 'B') out.push_back({keyDown, 0});
          // May move past the end of the block, which simply ends the loop.
          if (final == 'M' && bytes[i + 1] == '[') j += 3;  // a mouse report's three bytes
        }
        i = j + 1;
        continue;
      }
      // Consumes only the escape byte; whatever follows is decoded as its own key.
      out.push_back({keyEsc, 0});
    } else if (b == '\r' || b == '\n') {
      out.push_back({keyEnter, 0});
    } else if (b == 3 || b == 4) {
      out.push_back({keyQuit, 0});
    } else if (b == 127 || b == 8) {
      out.push_back({keyBackspace, 0});
    } else if (b >= 32 && b <= 126) {
      out.push_back({keyChar, static_cast<char>(b)});
    }
    i++;
  }
  return out;
}

std::vector<press> readKeys(int in) {
  char buf[256];
  auto n = platform::readSome(in, buf, sizeof buf);
  if (!n.ok() || *n == 0) return {{keyQuit, 0}};
  return parseKeys(std::string_view(buf, *n));
}

std::vector<press> readKeys() { return readKeys(0); }

}  // namespace ui
