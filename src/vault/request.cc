/*
 * Builds a grant request from the command line, sends it and reports on the answer.
 * parseDestination and splitList break up the typed words, grantRequest joins them into one JSON
 * body, and requestCmd posts that through vaultAccess. A faulty host or port split is reported
 * before anything is sent, while the name, auth, methods and paths go out as typed. A reply that
 * is approved, or wanted as JSON, is printed; otherwise its ID goes to the shell's handoff.
 */
#include "cmdkit/output.h"
#include "core/writer.h"
#include "platform/terminal.h"
#include "shell/vault_handoff.h"
#include "vault/access.h"
#include "vault/vault_cmd.h"

namespace vault {

namespace {

const char* destinationError = "destination must be HOST or HOST:PORT";

core::Result<int64_t> parsePort(std::string_view p) {
  // Five digits are enough for 65535 and keep n at 99999 or less, so the sum can't overflow.
  // Leading zeros count as digits: "00443" gives 443.
  if (p.empty() || p.size() > 5) return core::Error("invalid HTTPS port");
  int64_t n = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return core::Error("invalid HTTPS port");
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > 65535) return core::Error("invalid HTTPS port");
  return n;
}

}  // namespace

core::Result<Destination> parseDestination(std::string_view text) {
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return Destination{std::string(text), 443};
  std::string_view host;
  if (!text.empty() && text[0] == '[') {
    // For "[::1]:443" close is 4 and colon 5, which leaves "::1". In "[::1]" the last colon lies
    // inside the brackets, so a bracketed host needs a port.
    size_t close = text.find(']');
    // "[v6]:port" exactly: the bracket closes right before the last colon.
    if (close == std::string_view::npos || close + 1 != colon) return core::Error(destinationError);
    host = text.substr(1, close - 1);
    if (host.find('[') != std::string_view::npos) return core::Error(destinationError);
  } else {
    host = text.substr(0, colon);
    // Catches an IPv6 address without brackets: "2001:db8::1" is cut into "2001:db8:" and "1", and
    // the colons left in the host refuse it.
    if (host.find_first_of(":[]") != std::string_view::npos) return core::Error(destinationError);
  }
  auto port = parsePort(text.substr(colon + 1));
  if (!port.ok()) return port.error();
  return Destination{std::string(host), port.value()};
}

std::vector<std::string> splitList(std::string_view text) {
  std::vector<std::string> out;
  for (;;) {
    size_t comma = text.find(',');
    // With no comma left, npos as the length takes the rest, so the last part is added even when
    // it is empty.
    out.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return out;
    text.remove_prefix(comma + 1);
  }
}

core::Json grantRequest(const std::string& name, const Destination& dest, const std::string& auth,
                        const std::vector<std::string>& methods, const std::vector<std::string>& paths) {
  core::Json scope = core::Json::object();
  scope["host"] = dest.host;
  scope["port"] = dest.port;
  scope["auth"] = auth;
  scope["methods"] = methods;
  scope["paths"] = paths;
  core::Json body = core::Json::object();
  body["name"] = name;
  body["scope"] = std::move(scope);
  return body;
}

core::Error requestCmd(state::State& st, const std::vector<std::string>& args, bool json) {
  if (args.size() < 5 || args.size() > 6)
    return core::Error(
        "usage: velmorane vault request NAME HOST AUTH METHODS PATHS [COMPUTER_ID]; AUTH is bearer, X-Api-Key or Api-Key");
  auto dest = parseDestination(args[1]);
  if (!dest.ok()) return dest.error();
  core::Json body = grantRequest(args[0], dest.value(), args[2], splitList(args[3]), splitList(args[4]));
  core::Json reply;
  if (core::Error e = vaultAccess(st, "POST", args.size() == 6 ? args[5] : "", body, reply)) return e;
  // The reply may be any JSON value. Without a string state of "approved" it counts as not yet
  // approved.
  const core::Json* state = reply.is_object() ? core::member(reply, "state") : nullptr;
  if (json || (state && state->is_string() && state->get<std::string>() == "approved"))
    return printReply(reply);
  const core::Json* id = reply.is_object() ? core::member(reply, "id") : nullptr;
  // The human approves elsewhere; we don't wait for it.
  return shell::requestVaultHandoff(core::stdoutWriter(), id && id->is_string() ? id->get<std::string>() : "",
                                    platform::openControllingTerminal);
}

}  // namespace vault
