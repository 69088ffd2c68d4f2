#pragma once
// Reaching a computer's agent: its connection tokens from the service, and
// the remembered connection that lets the next command skip the service.
#include <functional>
#include <optional>
#include <string>

#include "api/computer.h"
#include "core/error.h"
#include "net/form.h"
#include "state/state.h"

namespace computers {

// c with the tokens its agent needs. Instant computers are refused.
core::Result<api::Computer> withToken(state::State& st, const api::Computer& c);

// Makes c the last used computer, remembers its connection when it has an
// agent token, and saves.
core::Error use(state::State& st, const api::Computer& c);

// A record rebuilt from the connection remembered under name: only the ID,
// the tokens and the name are known. Never on the free trial.
std::optional<api::Computer> remembered(const state::State& st, const std::string& name);

struct Attempt {
  int code = 0;
  core::Error err;
  bool handled = false;
};

// Runs op on the remembered connection of name (or of the last computer)
// without asking the service. When the agent could not be reached the
// connection is forgotten and the attempt is not handled, so the caller
// can go the long way.
Attempt tryRemembered(state::State& st, const std::string& name,
                      const std::function<core::Outcome(const api::Computer&)>& op);

// IDs go into paths as one segment, whatever characters the service put in them.
using net::pathSegment;

}  // namespace computers
