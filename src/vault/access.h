#pragma once
// One request to the vault. Inside a vault computer it goes to the
// computer's host control (VELMORANE_VAULT_CONTROL_URL), which knows the
// computer; anywhere else to the control API, for a computer the user names.
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "state/state.h"

namespace vault {

// VELMORANE_VAULT_CONTROL_URL is set: we run inside a vault computer.
bool insideVaultComputer();

// Plain http, no user information, query or fragment, and exactly the
// host control's path; any host.
bool validControlURL(std::string_view url);

// 1 to 64 ASCII letters, digits, "_" or "-".
bool validComputerID(std::string_view id);

// Prints a free-form reply as one indented document, members sorted.
core::Error printReply(const core::Json& reply);

// Sends method (with body as JSON, when given) and decodes the JSON reply
// into out. computerID is used only outside a vault computer.
core::Error vaultAccess(state::State& st, const std::string& method, const std::string& computerID,
                        const std::optional<core::Json>& body, core::Json& out);

}  // namespace vault
