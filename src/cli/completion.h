#pragma once
#include <string>
#include <vector>

#include "core/error.h"

namespace cli {

// The completion script for "bash", "zsh" or "fish"; empty for another shell.
std::string completionScript(const std::string& shell);

// The completion command: a script, or "names", the computer names the state
// file remembers (what the scripts complete names from, with no request).
core::Outcome completionCmd(const std::vector<std::string>& args, bool json);

}  // namespace cli
