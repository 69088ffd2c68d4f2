/*
 * Parses JSON whose strings may hold bytes that aren't UTF-8 and gives those bytes back unchanged.
 * Valid text goes straight to parseJSON. Otherwise parseJSONBytes picks a marker absent from the
 * text, swaps stray bytes inside strings for the marker and a private-use character, parses the
 * result, and has restoreAll undo the swap throughout the tree. Marking and restoring must use the
 * same marker.
 */
#include "core/json_bytes.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

#include "core/format.h"

namespace core {

namespace {

// The length of the well-formed UTF-8 sequence at s[i], or 0.
size_t sequenceAt(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = at(i);
  if (b < 0x80) return 1;
  size_t n;
  // Bounds for the second byte. E0 and F0 raise lo to refuse overlong forms, ED lowers hi to
  // refuse surrogates, and F4 lowers it to stop at U+10FFFF.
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
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k)
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  return n;
}

// Has only the three- and four-byte forms, so cp must be at least U+0800; the callers pass U+E000
// and above.
std::string utf8(uint32_t cp) {
  std::string out;
  if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  }
  out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (cp & 0x3F));
  return out;
}

// A code point that the text can't decode to, raw or escaped: each foreign
// byte becomes it followed by U+E000 + the byte, and nothing else in the
// decoded strings can look like that.
std::string markerFor(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (uint32_t cp = 0x10FFFD; cp > 0x100000; --cp) {
    std::string raw = utf8(cp);
    uint32_t v = cp - 0x10000;
    std::string escaped = format("\\u%04x\\u%04x", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
    if (text.find(raw) == std::string_view::npos && lower.find(escaped) == std::string::npos) return raw;
  }
  // Empty when every candidate occurs in the text; the caller then parses it unmarked.
  return {};
}

std::string restore(const std::string& s, const std::string& marker) {
  if (s.find(marker) == std::string::npos) return s;
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s.compare(i, marker.size(), marker) == 0 && i + marker.size() + 3 <= s.size()) {
      // The code point after the marker is U+E000 + the byte: its low 8 bits.
      auto c1 = static_cast<unsigned char>(s[i + marker.size() + 1]);
      auto c2 = static_cast<unsigned char>(s[i + marker.size() + 2]);
      // Byte E9 was stored as U+E0E9, or EE 83 A9: 03 shifted by 6 gives C0, and 29 added gives
      // E9.
      out += static_cast<char>(((c1 & 0x3F) << 6) | (c2 & 0x3F));
      i += marker.size() + 3;
    } else {
      out += s[i++];
    }
  }
  return out;
}

Json restoreAll(const Json& j, const std::string& marker) {
  if (j.is_string()) return restore(j.get<std::string>(), marker);
  if (j.is_array()) {
    Json out = Json::array();
    for (const Json& v : j) out.push_back(restoreAll(v, marker));
    return out;
  }
  if (j.is_object()) {
    Json out = Json::object();
    // Keys were marked like other strings, so they need restoring too.
    for (auto it = j.begin(); it != j.end(); ++it) out[restore(it.key(), marker)] = restoreAll(it.value(), marker);
    return out;
  }
  return j;
}

}  // namespace

bool validUTF8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t n = sequenceAt(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

Result<Json> parseJSONBytes(std::string_view text) {
  if (validUTF8(text)) return parseJSON(text);
  std::string marker = markerFor(text);
  if (marker.empty()) return parseJSON(text);
  std::string marked;
  marked.reserve(text.size() + text.size() / 4);
  // Only strings are marked; a stray byte elsewhere is copied as it is for parseJSON to judge.
  bool inString = false;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (!inString) {
      if (c == '"') inString = true;
      marked += c;
      ++i;
      continue;
    }
    if (c == '\\' && i + 1 < text.size()) {
      // Copying the pair whole keeps an escaped quote from ending the string.
      marked.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    if (c == '"') inString = false;
    size_t n = sequenceAt(text, i);
    if (n == 0) {
      marked += marker + utf8(0xE000 + static_cast<unsigned char>(c));
      ++i;
    } else {
      marked.append(text.substr(i, n));
      i += n;
    }
  }
  auto parsed = parseJSON(marked);
  if (!parsed.ok()) return parsed;
  return restoreAll(*parsed, marker);
}

}  // namespace core
