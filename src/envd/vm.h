#pragma once
// The connection to one computer's agent through the computer proxy.
#include <memory>
#include <string>

#include "api/computer.h"
#include "net/stream.h"

namespace envd {

// The agent's port inside every computer.
inline constexpr const char* agentPort = "49983";

// VELMORANE_SANDBOX_URL when set and not empty, else the built-in proxy URL.
std::string sandboxURL();

// The headers that route a request to one computer's agent and prove the
// right to it. apply() sets them on a copy of a request's headers,
// replacing any earlier values of the same names.
struct vmHeaders {
  std::string id;
  std::string token;
  std::string user;

  net::Headers apply(const net::Headers& request) const;
};

// Everything a request to one computer's agent goes through: its headers,
// on the program's shared connections, with no time limit.
struct VMClient {
  vmHeaders transport;
};

// The client for computer (connection tokens filled) under the given user.
VMClient vmClient(const api::Computer& computer, const std::string& user);

std::string base64(std::string_view data);

}  // namespace envd
