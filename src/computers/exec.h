#pragma once
// The exec command: one command in a computer, its exit code the program's.
#include <string>
#include <vector>

#include "api/computer.h"
#include "core/error.h"
#include "envd/input.h"
#include "state/state.h"

namespace computers {

// Runs words in the named computer (or the one used last): over its
// remembered connection when there is one that works, else after looking it
// up. A remote exit code other than 0 is a result, not an error. With
// input, this program's standard input is streamed to the command.
core::Outcome execCmd(state::State& st, const std::string& name, const std::vector<std::string>& words, bool json,
                      bool input = false);

// Fills c's tokens, records it as the last used, then runs words in it.
core::Outcome execIn(state::State& st, const api::Computer& c, const std::vector<std::string>& words, bool json,
                     envd::Input* in = nullptr);

}  // namespace computers
