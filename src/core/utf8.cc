#include "core/utf8.h"

namespace core {

std::pair<uint32_t, size_t> decodeRune(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return {c, 1};
  size_t n;
  unsigned char lo = 0x80, hi = 0xbf;  // the bounds of the second byte
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    if (c == 0xe0) lo = 0xa0;
    if (c == 0xed) hi = 0x9f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;
  } else {
    return {0, 0};
  }
  if (s.size() < n || b(1) < lo || b(1) > hi) return {0, 0};
  uint32_t r = c & (0x7f >> n);
  for (size_t i = 1; i < n; ++i) {
    if (i > 1 && (b(i) < 0x80 || b(i) > 0xbf)) return {0, 0};
    r = (r << 6) | (b(i) & 0x3f);
  }
  return {r, n};
}

void appendRune(std::string& out, uint32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xc0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3f));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xe0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (r & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (r & 0x3f));
  }
}

namespace {

// The simple upper-case mapping of the alphabets named in the header.
uint32_t upperRune(uint32_t r) {
  auto in = [r](uint32_t lo, uint32_t hi) { return r >= lo && r <= hi; };
  // Blocks where capital and small letter alternate: the small one is odd
  // (or even, where the block starts one later).
  auto pair = [r](bool smallIsOdd) { return (r % 2 == 1) == smallIsOdd ? r - 1 : r; };
  if (in('a', 'z') || (in(0xe0, 0xfe) && r != 0xf7)) return r - 0x20;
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
    if (n == 0) {
      out += s[0];
      s.remove_prefix(1);
      continue;
    }
    appendRune(out, upperRune(r));
    s.remove_prefix(n);
  }
  return out;
}

}  // namespace core
