#pragma once
// The auth command: login [--device], logout, status.
#include <string>
#include <vector>

#include "core/error.h"

namespace auth {

// sub is the word after "auth" ("" when none), rest what follows it. Loads
// the state itself; its load error fails every subcommand.
core::Outcome authCmd(const std::string& sub, const std::vector<std::string>& rest, bool json);

}  // namespace auth
