/*
 * Turns base64 text into bytes and measures how much of a byte string can go out as UTF-8 text.
 * Both functions scan from the front, keep no state between calls and refuse the whole input at
 * the first byte that does not fit.
 */
#include "mcp/encoding.h"

#include <cstdint>

namespace mcp {

std::optional<std::string> decodeBase64(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // A lone character left over from the groups of four holds 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) return std::nullopt;
    // Bits already written run off the top of acc. "aGk" gives 18 bits: two bytes, and the last 2
    // bits are dropped.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

size_t textLength(std::string_view data, bool moreFollows) {
  constexpr size_t no = std::string::npos;
  size_t i = 0;
  while (i < data.size()) {
    auto b = static_cast<unsigned char>(data[i]);
    size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (b == 0 || len == 0) return no;
    if (i + len > data.size()) {
      for (size_t k = i + 1; k < data.size(); ++k)
        if ((static_cast<unsigned char>(data[k]) & 0xC0) != 0x80) return no;
      return moreFollows ? i : no;
    }
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(data[i + k]) & 0xC0) != 0x80) return no;
    // Drops the length marker of the lead byte: for len 3 the mask is 0xFF >> 4 = 0x0F.
    uint32_t cp = len == 1 ? b : b & (0xFF >> (len + 1));
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(data[i + k]) & 0x3F);
    // Overlong forms, surrogates and values past U+10FFFF are no UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return no;
    i += len;
  }
  return i;
}

}  // namespace mcp
