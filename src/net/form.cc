/*
 * Escapes and parses query strings, form bodies and path segments. The public escapers differ just
 * in the arguments they give escape; encodeForm builds on queryEscape, and decodeForm reverses it
 * with unescape. Pairs are split before they are unescaped, so an escaped "&" or "=" stays inside
 * its key or value.
 */
#include "net/form.h"

#include <algorithm>

namespace net {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

std::string escape(std::string_view s, bool blankAsPlus, std::string_view alsoKept) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  // Works on bytes, so é in UTF-8 becomes %C3%A9. They must be unsigned: a negative c would index
  // hex out of range.
  for (unsigned char c : s) {
    if (unreserved(c) || alsoKept.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else if (c == ' ' && blankAsPlus) {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string queryEscape(std::string_view s) { return escape(s, true, ""); }

std::string pathSegment(std::string_view s) { return escape(s, false, ""); }

std::string percentEscape(std::string_view s, std::string_view alsoKept) { return escape(s, false, alsoKept); }

std::string encodeForm(Form form) {
  std::stable_sort(form.begin(), form.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : form) {
    // Each pair writes at least "=", so out is empty just before the first.
    if (!out.empty()) out += '&';
    out += queryEscape(k) + "=" + queryEscape(v);
  }
  return out;
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      // For %2F this is 2 * 16 + 15 = 47, the "/".
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      // With the loop's own ++i this passes all three characters.
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

Form decodeForm(std::string_view query) {
  Form out;
  while (!query.empty()) {
    size_t amp = query.find_first_of("&");
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    // Splits at the first "=", so k=a=b has the value a=b; without one the whole pair is the key.
    out.emplace_back(unescape(pair.substr(0, eq)), eq == std::string_view::npos ? "" : unescape(pair.substr(eq + 1)));
  }
  return out;
}

std::string firstValue(const Form& form, std::string_view key) {
  for (const auto& [k, v] : form)
    if (k == key) return v;
  // A missing key and an empty value look the same to the caller.
  return "";
}

}  // namespace net
