#pragma once
// Bringing a computer into being: creating a new one, waking a stopped one,
// and asking the user what to call it.
#include <chrono>
#include <string>
#include <vector>

#include "api/computer.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "state/state.h"

namespace computers {

// Creates, connects and announces a new computer named name (checked
// against the name rule before anything is sent). The caller records it
// with use().
core::Result<api::Computer> create(state::State& st, const std::string& name, bool json);

// Wakes the stopped computer c and returns it connected.
core::Result<api::Computer> start(state::State& st, const api::Computer& c, bool json);

// Asks for the name of a new computer until it is well formed and free.
// Without a console (or under json) the error names example instead.
core::Result<std::string> askName(state::State& st, const std::string& example, bool json);

// Sets the host name inside a new computer, as root; failures are ignored.
void setHostname(const api::Computer& c, const std::string& name);

// The body of the creation request.
core::Json creationBody(const state::State& st, const std::string& name);
// The progress steps shown once c exists; took is how long creating it took.
std::vector<std::string> creationSteps(const api::Computer& c, core::Duration took);
// The command that names the host inside a new computer.
std::string hostnameCommand(const std::string& name);

}  // namespace computers
