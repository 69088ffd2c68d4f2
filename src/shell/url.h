#pragma once
// A strict parser for the absolute URLs that arrive from inside a computer.
// It keeps every part in its raw, still-escaped form so that checks compare
// exactly what the browser will be handed, and it refuses anything a browser
// might read differently (control bytes, stray characters in the host, a
// malformed port), since a refused link is only printed, never opened.
#include <optional>
#include <string>
#include <string_view>

namespace shell {

struct URL {
  std::string scheme;     // lower case
  bool hasUser = false;   // an "@" in the authority, even with empty user information
  bool hasAuthority = false;
  std::string host;       // host with port, as written
  std::string path;       // raw path
  bool hasQuery = false;  // a "?" was present, even with nothing after it
  std::string query;      // raw query
  bool hasFragment = false;
  std::string fragment;   // raw fragment

  // The host without the port (and without the brackets of an IPv6 address).
  std::string hostname() const;
  // The port digits, or "" when absent.
  std::string port() const;
  // The first value of a query parameter, decoded; "" when absent.
  std::string queryValue(std::string_view name) const;
};

std::optional<URL> parseURL(std::string_view text);

}  // namespace shell
