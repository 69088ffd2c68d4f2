#pragma once
// The run command: into a computer with as little ceremony as possible.
#include <string>
#include <vector>

#include "api/computer.h"
#include "core/error.h"
#include "shell/attachment.h"
#include "state/state.h"

namespace computers {

// Connects to the named computer (or VELMORANE_NAME, or the last one) and
// attaches a shell, or runs cmd in it: over the remembered connection when
// that works, else after finding it, waking it when stopped, or creating it
// (asking for a name when none was given), starting the free trial first on
// a device without credentials. The exit code is the remote one.
core::Outcome runCmd(state::State& st, const std::string& name, const std::vector<std::string>& cmd, bool json);

// An interactive terminal for the shell (or cmd); cmd without a terminal
// (or under json) through the command runner instead. recover finds the
// computer again when a shell's connection drops.
core::Outcome attach(const api::Computer& c, const std::vector<std::string>& cmd, bool json,
                     const shell::Recover& recover = nullptr);

}  // namespace computers
