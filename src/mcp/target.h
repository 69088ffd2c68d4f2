#pragma once
// The state and the computer a tool call means, found as the commands find
// them.
#include <functional>
#include <string>

#include "api/computer.h"
#include "core/error.h"
#include "state/state.h"

namespace mcp {

// The state file, read afresh for every call: calls run side by side, and
// each saves through the file's own lock and merge, as separate commands do.
core::Result<state::State> loadState();

// The running computer named, its tokens filled and recorded as the last
// used; stoppedText is the refusal for a stopped one (two %s: the name).
core::Result<api::Computer> connect(state::State& st, const std::string& name,
                                    const char* stoppedText = "%s is stopped; wake it with `velmorane start %s`");

}  // namespace mcp
