#pragma once
// The vault command: ask for a grant, list grants, make one approved call,
// and show the account's vault policies and audit log.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "state/state.h"

namespace vault {

// sub is the first argument after "vault", args the ones after it.
core::Error vaultCmdOutput(state::State& st, const std::string& sub, bool json, const std::vector<std::string>& args);

// request, status and call.
core::Error vaultAccessCmd(state::State& st, const std::string& sub, const std::vector<std::string>& args, bool json);

// The subcommands behind vaultAccessCmd.
core::Error requestCmd(state::State& st, const std::vector<std::string>& args, bool json);
core::Error callCmd(state::State& st, const std::vector<std::string>& args);

struct Destination {
  std::string host;
  int64_t port = 443;
};

// HOST, or HOST:PORT split at the last colon (an IPv6 host in brackets).
core::Result<Destination> parseDestination(std::string_view text);

// Split at every ","; parts are kept as written, so "" gives one empty part.
std::vector<std::string> splitList(std::string_view text);

// The body of a grant request.
core::Json grantRequest(const std::string& name, const Destination& dest, const std::string& auth,
                        const std::vector<std::string>& methods, const std::vector<std::string>& paths);

}  // namespace vault
