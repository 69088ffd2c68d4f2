/*
 * Turns the host control's grant list into structs, picks the grant a call may use, matches a
 * method and path against its scope and builds the URL to call. Decoding is all or nothing: the
 * first faulty item gives an error in place of the list. Matching compares whole strings, while
 * targetURL limits the characters of a host and escapes the path. No state is kept between calls,
 * and the pointer from usableGrant is good only as long as the vector it was given.
 */
#include "vault/grant.h"

#include <algorithm>

namespace vault {

namespace {

core::Error decodeScope(const core::Json& j, Scope& s) {
  if (core::Error e = core::expectObject(j, "scope")) return e;
  // A value that gets here without being an object leaves the defaults: no methods, so
  // routeApproved turns down each call.
  if (!j.is_object()) return {};
  // All five members are read while this list is built; the loop then returns the first error in
  // this order.
  for (core::Error e : {core::take(j, "host", s.Host), core::take(j, "port", s.Port), core::take(j, "methods", s.Methods),
                        core::take(j, "paths", s.Paths), core::take(j, "allRoutes", s.AllRoutes)})
    if (e) return e;
  return {};
}

core::Error decodeGrant(const core::Json& j, vaultGrant& g) {
  if (core::Error e = core::expectObject(j, "grant")) return e;
  if (!j.is_object()) return {};
  for (core::Error e : {core::take(j, "id", g.ID), core::take(j, "state", g.State), core::take(j, "headers", g.Headers),
                        core::take(j, "proxy", g.Proxy)})
    if (e) return e;
  if (const core::Json* s = core::member(j, "scope"); s && !s->is_null()) return decodeScope(*s, g.scope);
  return {};
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Plain ranges, so neither the locale nor a negative char matters, as they would with the C
// library's isdigit.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A DNS name or an IPv4 address: nothing that could end the authority
// ("/", "?", "#", "@") or smuggle in a port.
bool validName(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) { return isAlnum(c) || c == '-' || c == '.' || c == '_'; });
}

// An IPv6 address, to stand in brackets.
bool validIPv6(std::string_view host) {
  return std::all_of(host.begin(), host.end(), [](char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
  });
}

// Escapes what a path may not hold as is; "/" and the sub-delimiters stay.
std::string escapePath(std::string_view path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : path) {
    // Unsigned, because a byte from 0x80 up may be a negative char and would index outside hex.
    // 0xC3 gives "%C3".
    auto c = static_cast<unsigned char>(ch);
    // "%" is not in this set, so a typed "%2e" becomes "%252e" and stays literal text.
    if (isAlnum(ch) || std::string_view("-._~$&+,/:;=@").find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

core::Result<std::vector<vaultGrant>> decodeGrants(const core::Json& list) {
  std::vector<vaultGrant> out;
  if (list.is_null()) return out;
  if (!list.is_array()) return core::Error("the grant list is not a list");
  for (const auto& item : list) {
    vaultGrant g;
    if (core::Error e = decodeGrant(item, g)) return e;
    out.push_back(std::move(g));
  }
  return out;
}

const vaultGrant* usableGrant(const std::vector<vaultGrant>& grants, std::string_view id) {
  // An approved grant without a proxy does not end the search; a later one with the same ID may
  // still serve.
  for (const auto& g : grants)
    if (g.ID == id && g.State == "approved" && !g.Proxy.empty()) return &g;
  return nullptr;
}

bool routeApproved(const vaultGrant& g, std::string_view method, std::string_view path) {
  // AllRoutes lifts the check of the path, not that of the method.
  return contains(g.scope.Methods, method) && (g.scope.AllRoutes || contains(g.scope.Paths, path));
}

std::optional<std::string> targetURL(std::string_view host, int64_t port, std::string_view path) {
  if (port < 1 || port > 65535) return std::nullopt;
  std::string authority;
  // A colon means IPv6, so "evil.test:80" is held to hex digits, colons and dots, and fails at
  // "v".
  if (host.find(':') != std::string_view::npos) {
    if (!validIPv6(host)) return std::nullopt;
    authority = "[" + std::string(host) + "]";
  } else {
    if (!validName(host)) return std::nullopt;
    authority = std::string(host);
  }
  std::string url = "https://" + authority + ":" + std::to_string(port);
  // Without the slash "v1" would run into the port, as in ":8443v1". An empty path stays empty.
  if (!path.empty() && path[0] != '/') url += '/';
  return url + escapePath(path);
}

}  // namespace vault
