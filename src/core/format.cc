/*
 * Rewrites text so that control characters, unprintable code points and broken UTF-8 show as
 * backslash escapes. quote and visible both run escape, which decodes one code point at a time and
 * appends to the caller's string; they differ in the flags they pass. hexLower stands apart and
 * spells bytes as hex digits.
 */
#include "core/format.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "core/utf8.h"

namespace core {

namespace {

struct Range {
  uint32_t lo, hi;
};

// Letters, marks, numbers, punctuation and symbols above ASCII.
constexpr Range printableRanges[] = {
#include "core/printable_ranges.inc"
};

bool printable(uint32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7f;
  // Finds the first range starting after r, so the one before it is the only range that can hold
  // r. This needs the table sorted and free of overlaps.
  auto it = std::upper_bound(std::begin(printableRanges), std::end(printableRanges), r,
                             [](uint32_t v, const Range& range) { return v < range.lo; });
  return it != std::begin(printableRanges) && r <= std::prev(it)->hi;
}

// Appends s to out the way %q shows it, without the surrounding quotes;
// quotes and backslashes are escaped only when asked, and line feeds kept
// when asked.
void escape(std::string_view s, std::string& out, bool quoting, bool keepLines) {
  std::string_view rest = s;
  while (!rest.empty()) {
    auto [r, n] = decodeRune(rest);
    // A length of 0 marks a byte that can't be decoded; dropping just that one lets decoding
    // resume at the next.
    if (n == 0) {
      out += format("\\x%02x", static_cast<unsigned char>(rest[0]));
      rest.remove_prefix(1);
      continue;
    }
    std::string_view bytes = rest.substr(0, n);
    rest.remove_prefix(n);
    // Must come before the switch, which would otherwise escape these characters.
    if (((r == '"' || r == '\\') && !quoting) || (r == '\n' && keepLines)) {
      out += bytes;
      continue;
    }
    switch (r) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\v': out += "\\v"; continue;
    }
    if (printable(r)) {
      out += bytes;
    } else if (r < 0x80) {
      out += format("\\x%02x", r);
    } else if (r < 0x10000) {
      out += format("\\u%04x", r);
    } else {
      out += format("\\U%08x", r);
    }
  }
}

}  // namespace

std::string quote(const std::string& s) {
  std::string out = "\"";
  escape(s, out, true, false);
  out += '"';
  return out;
}

std::string visible(std::string_view s, Lines lines) {
  std::string out;
  out.reserve(s.size());
  escape(s, out, false, lines == Lines::kept);
  return out;
}

std::string hexLower(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace core
