/*
 * Sends each vault subcommand where it belongs: request, status and call go through vaultAccess,
 * while policies and audit are plain reads from the control API.
 */
#include "vault/vault_cmd.h"

#include "api/client.h"
#include "cmdkit/output.h"
#include "vault/access.h"

namespace vault {

namespace {

core::Error statusCmd(state::State& st, const std::vector<std::string>& args) {
  if (args.size() > 1) return core::Error("usage: velmorane vault status [COMPUTER_ID]");
  core::Json reply;
  // Without an argument the ID is empty, which is enough only inside a vault computer.
  if (core::Error e = vaultAccess(st, "GET", args.empty() ? "" : args[0], std::nullopt, reply)) return e;
  return printReply(reply);
}

}  // namespace

core::Error vaultAccessCmd(state::State& st, const std::string& sub, const std::vector<std::string>& args, bool json) {
  if (sub == "request") return requestCmd(st, args, json);
  if (sub == "status") return statusCmd(st, args);
  // Takes any other name as call, so callers must have checked sub, as vaultCmdOutput does.
  return callCmd(st, args);
}

core::Error vaultCmdOutput(state::State& st, const std::string& sub, bool json, const std::vector<std::string>& args) {
  if (sub == "request" || sub == "status" || sub == "call") return vaultAccessCmd(st, sub, args, json);
  if (sub == "policies" || sub == "audit") {
    core::Json reply;
    // sub is one of two fixed words here and needs no escaping.
    if (core::Error e = api::call(st, "GET", "/v1/vault/" + sub, std::nullopt, &reply)) return e;
    return printReply(reply);
  }
  return core::Error("usage: velmorane vault request|status|call|policies|audit");
}

}  // namespace vault
