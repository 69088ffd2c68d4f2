#pragma once
// How long a computer has left to run, and how long to ask for.
#include <optional>
#include <string>

#include "api/computer.h"
#include "core/clock.h"
#include "state/state.h"

namespace computers {

// The trial runtime left when the service reports one; else, while the
// computer runs, the time until its run ends (never negative); else zero.
core::Duration remaining(const api::Computer& c, core::Time now);

// The runtime to ask for when creating (no computer) or waking c: a month
// with an account; on the free trial what is left of it (an hour for a new one).
core::Duration runtimeFor(const state::State& st, const api::Computer* c, core::Time now);

// The one line shown after creating or waking c.
std::string runtimeLine(const state::State& st, const api::Computer& c, core::Time now);

}  // namespace computers
