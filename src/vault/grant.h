#pragma once
// The grants a vault computer holds, as its host control lists them, and
// what a call may do with one.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace vault {

struct Scope {
  std::string Host;                  // "host"
  int64_t Port = 0;                  // "port"
  std::vector<std::string> Methods;  // "methods"
  std::vector<std::string> Paths;    // "paths"
  bool AllRoutes = false;            // "allRoutes"
};

struct vaultGrant {
  std::string ID;                             // "id"
  std::string State;                          // "state": "approved" once a human said yes
  Scope scope;                                // "scope"
  std::map<std::string, std::string> Headers; // "headers"
  std::string Proxy;                          // "proxy"
};

// The host control's list; a member of the wrong type fails the whole list.
core::Result<std::vector<vaultGrant>> decodeGrants(const core::Json& list);

// The first grant with this ID that is approved and names a proxy.
const vaultGrant* usableGrant(const std::vector<vaultGrant>& grants, std::string_view id);

// The method is listed, and so is the path unless every route is approved;
// both exactly as written.
bool routeApproved(const vaultGrant& g, std::string_view method, std::string_view path);

// "https://HOST:PORT/PATH" with the path escaped so that nothing in it can
// become a query or a fragment; nothing for a host or port that could
// change where the call goes.
std::optional<std::string> targetURL(std::string_view host, int64_t port, std::string_view path);

}  // namespace vault
