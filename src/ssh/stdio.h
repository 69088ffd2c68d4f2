#pragma once
// The ProxyCommand side of an SSH connection: this program's standard input
// and output carry the connection's bytes to and from an sshd started for it
// inside the computer, and nothing else ever reaches standard output.
#include <string>

#include "api/computer.h"
#include "core/error.h"
#include "core/writer.h"
#include "envd/input.h"
#include "state/state.h"

namespace ssh {

// Serves one connection to the computer name: over its remembered
// connection when that works, else after finding it (and waking it when it
// is stopped), in silence. Ends when either side closes; a dropped stream
// ends it at once with an error.
core::Outcome stdioCmd(state::State& st, const std::string& name);

// The connection on the connected computer c, with the given ends.
core::Outcome serve(const api::Computer& c, const std::string& publicKey, envd::Input& in, core::Writer& out,
                    core::Writer& err);

}  // namespace ssh
