#pragma once
// Instant mode: commands on a computer the service manages, billed by CPU
// time and promoted to a full VM when a command needs one. The dispatcher
// and the home menu both come in here.
#include <string>
#include <vector>

#include "core/error.h"
#include "state/state.h"

namespace instant {

// velmorane instant <name> [--size small|large] [--accept-billing] [-- cmd]
// velmorane instant usage [--json]
// args are everything after "instant", "--" included. The code is the remote
// command's for a one-shot command, 2 for usage errors and a refused
// consent without a console, else 0 or 1.
core::Outcome instantCmd(state::State& st, const std::vector<std::string>& args, bool json);

// The help text, as -h prints it.
extern const char* const helpText;

}  // namespace instant
