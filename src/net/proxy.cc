/*
 * Picks the proxy for a URL from environment variables. envProxy chooses the variable by scheme,
 * then passes the host from urlHost to bypassed, which can still turn the choice into a direct
 * connection. Nothing is cached here, so each call asks for the variables again.
 */
#include "net/proxy.h"

#include <cctype>

#include "core/env.h"

namespace net {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string urlHost(std::string_view url) {
  size_t start = url.find("://");
  url.remove_prefix(start == std::string_view::npos ? 0 : start + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  // The last @ ends the user information, so one inside a password doesn't end up in the host. The
  // path is already cut off, so an @ there can't match.
  if (size_t at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  // In [::1]:80 the ] is at 4, so three characters from 1 give ::1. Cutting at the first colon
  // would leave only the bracket.
  if (!url.empty() && url.front() == '[') return lower(url.substr(1, url.find(']') - 1));
  return lower(url.substr(0, url.find(':')));
}

namespace {

bool bypassed(const std::string& host) {
  std::string list = core::getEnv("no_proxy");
  if (list.empty()) list = core::getEnv("NO_PROXY");
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t end = list.find_first_of(", ", pos);
    if (end == std::string::npos) end = list.size();
    std::string entry = lower(std::string_view(list).substr(pos, end - pos));
    pos = end + 1;
    if (entry == "*") return true;
    while (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    if (entry.empty()) continue;
    // The entry example.test matches itself and api.example.test, but not myexample.test, where y
    // and not a dot stands before the suffix.
    if (host == entry ||
        (host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
         host[host.size() - entry.size() - 1] == '.'))
      return true;
  }
  return false;
}

}  // namespace

std::string envProxy(std::string_view url) {
  std::string scheme = lower(url.substr(0, url.find("://")));
  std::string proxy;
  if (scheme == "http") proxy = core::getEnv("http_proxy");
  if (scheme == "https") {
    proxy = core::getEnv("https_proxy");
    if (proxy.empty()) proxy = core::getEnv("HTTPS_PROXY");
  }
  if (proxy.empty()) proxy = core::getEnv("all_proxy");
  if (proxy.empty()) proxy = core::getEnv("ALL_PROXY");
  if (proxy.empty() || bypassed(urlHost(url))) return "";
  return proxy;
}

}  // namespace net
