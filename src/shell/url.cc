/*
 * Splits a URL by cutting at its delimiters in a fixed order: fragment, scheme, query, authority,
 * path. Each cut shortens rest, so a delimiter inside a part already taken off can't be mistaken
 * for a later one. Parts are stored undecoded apart from the lower-cased scheme; queryValue
 * decodes when asked. hostname and port split the host again and rely on validHost having accepted
 * it.
 */
#include "shell/url.h"

#include <algorithm>
#include <cctype>

namespace shell {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool hasControlByte(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would count
    // as control bytes.
    auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
  });
}

// Characters a host may hold as written: letters, digits, the unreserved and
// sub-delimiter marks, and bytes of non-ASCII names. No escapes: an escaped
// host could spell a different name once a browser decodes it.
bool validHostChar(char c) {
  if (static_cast<unsigned char>(c) >= 0x80 || isAlpha(c) || isDigit(c)) return true;
  return std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

// ":" followed by digits only, or nothing.
bool validOptionalPort(std::string_view p) {
  if (p.empty()) return true;
  if (p[0] != ':') return false;
  return std::all_of(p.begin() + 1, p.end(), isDigit);
}

// An empty host passes here, since all_of holds for an empty range; isSignInHost is what refuses
// it.
bool validHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view inside = host.substr(1, close - 1);
    for (char c : inside)
      if (!(isDigit(c) || isAlpha(c) || c == ':' || c == '.')) return false;
    return validOptionalPort(host.substr(close + 1));
  }
  // The last colon starts the port. In "a:b:80" the name is then "a:b", and its colon fails
  // validHostChar.
  size_t colon = host.rfind(':');
  std::string_view name = host;
  if (colon != std::string_view::npos) {
    if (!validOptionalPort(host.substr(colon))) return false;
    name = host.substr(0, colon);
  }
  return std::all_of(name.begin(), name.end(), validHostChar);
}

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding of one query key or value: "+" is a blank, %XX a byte.
std::optional<std::string> queryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      // Two digits must follow: "%4" has size 2, and 0 + 2 >= 2 refuses it, while "%41" goes on to
      // 4 * 16 + 1 = 65, "A".
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::optional<URL> parseURL(std::string_view text) {
  if (hasControlByte(text)) return std::nullopt;
  URL u;
  std::string_view rest = text;

  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u.hasFragment = true;
    u.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }

  // A scheme is a letter, then letters, digits, "+", "-" or ".", then ":".
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == ':') {
      if (i == 0) return std::nullopt;
      u.scheme = rest.substr(0, i);
      std::transform(u.scheme.begin(), u.scheme.end(), u.scheme.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      rest = rest.substr(i + 1);
      break;
    }
    bool ok = isAlpha(c) || (i > 0 && (isDigit(c) || c == '+' || c == '-' || c == '.'));
    // Not a scheme after all: scheme stays empty and rest is left as it was.
    if (!ok) break;
  }

  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.hasQuery = true;
    u.query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }

  if (rest.substr(0, 2) == "//") {
    u.hasAuthority = true;
    rest = rest.substr(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // The last "@" ends the user information, so "x@y@h" has host h.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      u.hasUser = true;
      authority = authority.substr(at + 1);
    }
    if (!validHost(authority)) return std::nullopt;
    u.host = authority;
  }
  u.path = rest;
  return u;
}

std::string URL::hostname() const {
  std::string_view h = host;
  if (!h.empty() && h[0] == '[') {
    // A parsed URL has the closing bracket, since validHost refuses a host without it.
    size_t close = h.find(']');
    return std::string(h.substr(1, close - 1));
  }
  size_t colon = h.rfind(':');
  return std::string(colon == std::string_view::npos ? h : h.substr(0, colon));
}

std::string URL::port() const {
  std::string_view h = host;
  if (!h.empty() && h[0] == '[') {
    size_t close = h.find(']');
    // Drops the bracketed address so that its colons aren't taken for the port's: "[::1]:1455"
    // leaves ":1455".
    h = h.substr(close + 1);
  }
  size_t colon = h.rfind(':');
  return colon == std::string_view::npos ? std::string() : std::string(h.substr(colon + 1));
}

std::string URL::queryValue(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    // A ";" separator is ambiguous between readers, so such pairs are skipped.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    auto key = queryUnescape(pair.substr(0, eq));
    auto value = queryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    // A broken pair is passed over and the search goes on: with "a=%zz&a=2", a gives 2.
    if (!key || !value) continue;
    if (*key == name) return *value;
  }
  return {};
}

}  // namespace shell
