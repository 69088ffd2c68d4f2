#pragma once
// The connection to one computer's agent through the computer proxy.
#include <memory>
#include <string>

#include "api/computer.h"
#include "core/clock.h"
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
  int keepaliveSeconds = 50;  // how often the agent is asked to speak on an open stream
  // Replies as they are: output that is already compressed or encrypted
  // (an SSH connection's) only costs the agent time to gzip again.
  bool plainReplies = false;

  net::Headers apply(const net::Headers& request) const;
};

// How long a connection to a computer may stay silent, keepalives
// included, before it counts as dead: VELMORANE_QUIET_LIMIT (seconds, or a
// duration such as "90s"; 0 turns the rule off), else two minutes.
core::Duration quietLimit();
// What a connection that stayed silent for limit fails with.
std::string quietError(core::Duration limit);

// Everything a request to one computer's agent goes through: its headers,
// on the program's shared connections, with no time limit on the whole
// request but one on silence.
struct VMClient {
  vmHeaders transport;
  core::Duration quiet{0};  // zero: no limit

  // Sets the silence rule on a request of this client's.
  void limit(net::StreamRequest& req) const;
};

// The client for computer (connection tokens filled) under the given user.
VMClient vmClient(const api::Computer& computer, const std::string& user);

std::string base64(std::string_view data);

}  // namespace envd
