/*
 * Measures, cuts and pads text by terminal columns instead of bytes. Text is decoded one code
 * point at a time, and each code point is looked up in two range tables: zero-width first, then
 * wide, else it takes one column. Cutting walks the text once to measure it and, if it is too
 * wide, again to copy what fits, treating colour sequences as pieces without width.
 */
#include "ui/width.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace ui {

namespace {

// Inclusive at both ends. Tables of these must be sorted and free of overlaps for within to work.
struct Range {
  char32_t first, last;
};

// Combining marks, zero-width spaces and joiners, variation selectors.
constexpr Range zeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
    {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670},
    {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0900, 0x0902},
    {0x093A, 0x093A}, {0x093C, 0x093C}, {0x0941, 0x0948}, {0x094D, 0x094D}, {0x0951, 0x0957},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// East Asian wide and fullwidth characters, and the emoji drawn two columns wide.
constexpr Range wide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF},
    {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251},
    {0x1F300, 0x1F320}, {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA},
    {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E}, {0x1F440, 0x1F440},
    {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A},
    {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC},
    {0x1F6D0, 0x1F6D2}, {0x1F6D5, 0x1F6D7}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB},
    {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD},
};

template <size_t N>
bool within(const Range (&table)[N], char32_t c) {
  // Finds the first range that starts after c, so only the one before it can hold c. For 0x0301
  // that first range starts at 0x0483, and the one before, 0x0300 to 0x036F, contains it.
  auto it = std::upper_bound(std::begin(table), std::end(table), c,
                             [](char32_t v, const Range& r) { return v < r.first; });
  return it != std::begin(table) && c <= std::prev(it)->last;
}

// The code point starting at text[i] and its length in bytes; a byte that
// starts no valid sequence stands for itself (length 1).
std::pair<char32_t, size_t> decode(std::string_view text, size_t i) {
  auto b = static_cast<unsigned char>(text[i]);
  // The leading bits give the length; 0 marks a byte that can't start a sequence, such as a stray
  // continuation byte.
  size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > text.size()) return {b, 1};
  // Keeps the payload bits of the first byte. For é, bytes C3 A9, 0xC3 & 0x1F is 3, and the loop
  // then makes (3 << 6) | 0x29 = 0xE9.
  char32_t c = n == 1 ? b : b & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    auto cont = static_cast<unsigned char>(text[i + k]);
    // Only the first byte is consumed, so the bytes after it are decoded afresh.
    if ((cont & 0xC0) != 0x80) return {b, 1};
    c = (c << 6) | (cont & 0x3F);
  }
  return {c, n};
}

}  // namespace

size_t displayWidth(std::string_view text) {
  size_t cols = 0;
  for (size_t i = 0; i < text.size();) {
    auto [c, n] = decode(text, i);
    i += n;
    if (within(zeroWidth, c)) continue;
    cols += within(wide, c) ? 2 : 1;
  }
  return cols;
}

std::string cutToWidth(std::string_view text, size_t width) {
  // Walks text by colour sequences and characters; fit is where the text
  // stops fitting with room for the ellipsis, if it ever does.
  auto walk = [&](auto&& visit) {
    size_t cols = 0;
    for (size_t i = 0; i < text.size();) {
      size_t n = 0, w = 0;
      if (text[i] == '\033' && i + 1 < text.size() && text[i + 1] == '[') {
        // Starts past the '[', which itself lies in the range of final bytes and would end the
        // scan at once.
        n = 2;
        while (i + n < text.size() && !(text[i + n] >= 0x40 && text[i + n] <= 0x7E)) ++n;
        // Takes in the final byte; the min stops at the end of text when the sequence is
        // unfinished.
        n = std::min(n + 1, text.size() - i);
      } else {
        auto [c, len] = decode(text, i);
        n = len;
        w = within(zeroWidth, c) ? 0 : within(wide, c) ? 2 : 1;
      }
      visit(text.substr(i, n), cols, w);
      cols += w;
      i += n;
    }
    return cols;
  };
  // Measuring first lets text that fits exactly keep its last character instead of losing it to
  // the ellipsis.
  if (walk([](std::string_view, size_t, size_t) {}) <= width) return std::string(text);
  std::string out;
  bool coloured = false, full = width == 0;
  walk([&](std::string_view piece, size_t cols, size_t w) {
    if (w == 0 && piece[0] == '\033') {
      if (!full) out.append(piece);
      coloured = true;
    } else if (!full && cols + w < width) {  // the last column is the ellipsis's
      // For "日本語" in 4 columns, 日 is kept because 0 + 2 < 4, while 本 is dropped because 2 + 2 is
      // not below 4. The result "日…" takes 3 columns.
      out.append(piece);
    } else {
      // Later characters can't fit either, as cols has reached width by then; the flag is what
      // drops later colour sequences.
      full = true;
    }
  });
  if (width > 0) out += "…";
  // The text's own reset may have been dropped past the cut.
  if (coloured) out += "\033[0m";
  return out;
}

std::string padRight(std::string_view text, size_t width) {
  std::string out(text);
  size_t w = displayWidth(text);
  // The test keeps the unsigned subtraction from wrapping when text is already wider.
  if (w < width) out.append(width - w, ' ');
  return out;
}

}  // namespace ui
