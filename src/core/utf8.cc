/*
 * Walks text one UTF-8 sequence at a time. utf8SequenceAt decides what is well formed, and the
 * validator, decodeRune and excerpt rely on its length to advance; zero means the caller must stop
 * or step over one byte itself. upper decodes a character, maps it and encodes it again with
 * appendUTF8.
 */
#include "core/utf8.h"

namespace core {

// Reads s[i] unchecked, so i must be less than s.size().
size_t utf8SequenceAt(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = at(i);
  if (b < 0x80) return 1;
  size_t n;
  // Only the second byte's range depends on the first. After E0 it starts at A0 and after F0 at
  // 90, which rules out overlong forms; after ED it ends at 9F, before the surrogates, and after
  // F4 at 8F, so nothing exceeds U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    // Continuation bytes, C0 and C1 (which could only begin overlong forms) and F5 upwards cannot
    // start a sequence.
    return 0;
  }
  // This must come before the reads below, which index up to i + n - 1.
  if (i + n > s.size()) return 0;
  if (at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k)
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  return n;
}

bool validUTF8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t n = utf8SequenceAt(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::pair<uint32_t, size_t> decodeRune(std::string_view s) {
  size_t n = s.empty() ? 0 : utf8SequenceAt(s, 0);
  if (n == 0) return {0, 0};
  // The shift leaves the payload bits of the lead byte: 0x1f, 0x0f or 0x07 for two, three or four
  // bytes. For C3 A9, 3 shifted left by six plus 0x29 gives 0xE9.
  uint32_t r = static_cast<unsigned char>(s[0]) & (n == 1 ? 0x7f : 0x7f >> n);
  for (size_t i = 1; i < n; ++i) r = (r << 6) | (static_cast<unsigned char>(s[i]) & 0x3f);
  return {r, n};
}

// Lead byte first, then six bits per continuation byte: 0x20AC becomes E2 82 AC.
void appendUTF8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
    return;
  }
  if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
  } else {
    if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    }
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  }
  out += static_cast<char>(0x80 | (cp & 0x3F));
}

std::string excerpt(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  constexpr std::string_view more = "…";
  // The mark takes three bytes, so a limit of 300 leaves 297 for text.
  size_t room = limit > more.size() ? limit - more.size() : 0;
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    size_t n = utf8SequenceAt(text, i);
    if (n == 0) n = 1;  // a stray byte is a character of its own here
    if (i + n > room) break;
    i += n;
    end = i;
  }
  return std::string(text.substr(0, end)) + std::string(more);
}

namespace {

// The simple upper-case mapping of the alphabets named in the header.
uint32_t upperRune(uint32_t r) {
  auto in = [r](uint32_t lo, uint32_t hi) { return r >= lo && r <= hi; };
  // Blocks where capital and small letter alternate: the small one is odd
  // (or even, where the block starts one later).
  auto pair = [r](bool smallIsOdd) { return (r % 2 == 1) == smallIsOdd ? r - 1 : r; };
  if (in('a', 'z') || (in(0xe0, 0xfe) && r != 0xf7)) return r - 0x20;
  // These letters do not follow the offset of their block, so they are settled before the ranges.
  switch (r) {
    case 0xb5: return 0x39c;   // micro sign: capital mu
    case 0xff: return 0x178;
    case 0x131: return 'I';    // dotless i
    case 0x17f: return 'S';    // long s
    case 0x3c2: return 0x3a3;  // final sigma
    case 0x3ac: return 0x386;
    case 0x3cc: return 0x38c;
    case 0x4cf: return 0x4c0;
  }
  if (in(0x100, 0x12f) || in(0x132, 0x137) || in(0x14a, 0x177)) return pair(true);
  if (in(0x139, 0x148) || in(0x179, 0x17e)) return pair(false);
  if (in(0x3ad, 0x3af)) return r - 0x25;
  if (in(0x3b1, 0x3cb)) return r - 0x20;
  if (in(0x3cd, 0x3ce)) return r - 0x3f;
  if (in(0x430, 0x44f)) return r - 0x20;
  if (in(0x450, 0x45f)) return r - 0x50;
  if (in(0x460, 0x481) || in(0x48a, 0x4bf) || in(0x4d0, 0x52f)) return pair(true);
  if (in(0x4c1, 0x4ce)) return pair(false);
  if (in(0x561, 0x586)) return r - 0x30;
  if (in(0x1e00, 0x1e95) || in(0x1ea0, 0x1eff)) return pair(true);
  if (in(0xff41, 0xff5a)) return r - 0x20;  // fullwidth
  return r;
}

}  // namespace

std::string upper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    auto [r, n] = decodeRune(s);
    // s is not empty here, so zero means a malformed byte; it is copied alone and decoding resumes
    // at the next one.
    if (n == 0) {
      out += s[0];
      s.remove_prefix(1);
      continue;
    }
    appendUTF8(out, upperRune(r));
    s.remove_prefix(n);
  }
  return out;
}

}  // namespace core
