/*
 * Colours a text character by character for an animated highlight. The text is first split into
 * code points, so that no colour sequence lands inside a multi-byte character, and each one's
 * distance behind the band's head picks its colour.
 */
#include "ui/shimmer.h"

#include "ui/colour.h"

namespace ui {

std::vector<std::string_view> codePoints(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text is split into single bytes, which keeps the checks
    // below in range.
    if (i + len > text.size()) len = 1;
    for (size_t k = 1; k < len; k++) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        len = 1;
        break;
      }
    }
    out.push_back(text.substr(i, len));
    i += len;
  }
  return out;
}

std::string shimmerText(std::string_view text, int phase) {
  std::vector<std::string_view> chars = codePoints(text);
  int m = static_cast<int>(chars.size()) + 8;
  // In C++ a remainder keeps the sign of the dividend, so a negative phase needs m added: -1 with
  // m = 13 gives 12.
  int p = ((phase % m) + m) % m;
  const std::string bright = fg(0, 1, true), trail = fg(0, 4, false), rest = fg(1, 4, false);
  std::string out;
  for (int r = 0; r < static_cast<int>(chars.size()); r++) {
    int d = p - r;
    out += d == 0 || d == 1 ? bright : d == 2 || d == 3 ? trail : rest;
    out += chars[r];
  }
  return out;
}

}  // namespace ui
