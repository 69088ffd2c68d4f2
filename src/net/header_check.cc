/*
 * Checks header names and values byte by byte before a request is sent, and strips URLs down to
 * what an error text may show.
 */
#include "net/header_check.h"

#include <cstring>

#include "core/format.h"

namespace net {

bool validHeaderName(std::string_view name) {
  if (name.empty()) return false;
  // The range test comes first and catches NUL, which strchr would otherwise match as its
  // terminator.
  for (unsigned char c : name)
    if (c <= ' ' || c >= 0x7f || std::strchr("\"(),/:;<=>?@[\\]{}", c)) return false;
  return true;
}

bool validHeaderValue(std::string_view value) {
  for (unsigned char c : value)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

core::Error checkHeaders(const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const auto& [name, value] : headers) {
    if (!validHeaderName(name)) return core::Error(core::format("invalid header name %s", core::quote(name)));
    // The name is printed bare because it has just passed validHeaderName.
    if (!validHeaderValue(value)) return core::Error(core::format("invalid value for header %s", name));
  }
  return {};
}

std::string redactURL(std::string_view url) {
  std::string_view s = url;
  if (size_t q = s.find_first_of("?#"); q != std::string_view::npos) s = s.substr(0, q);
  std::string out(s);
  if (size_t scheme = out.find("://"); scheme != std::string::npos) {
    size_t hostStart = scheme + 3;
    size_t hostEnd = out.find('/', hostStart);
    size_t at = out.rfind('@', hostEnd == std::string::npos ? out.size() : hostEnd);
    if (at != std::string::npos && at >= hostStart) out.erase(hostStart, at + 1 - hostStart);
  }
  return out;
}

}  // namespace net
