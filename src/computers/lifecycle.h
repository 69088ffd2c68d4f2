#pragma once
// The commands that change a computer's life after it was created: wake,
// stop, copy, delete, and read its logs.
#include <string>
#include <vector>

#include "api/computer.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "state/state.h"

namespace computers {

// The start command: wakes the named computer, or the one lastStopped() gives.
core::Error startCmd(state::State& st, const std::string& name, bool json);

// The stopped computer start wakes when none is named: the last used one if
// it is stopped, else the newest stopped one.
core::Result<api::Computer> lastStopped(state::State& st);
// The choice itself, from a listing in service order (newest first).
core::Result<api::Computer> lastStoppedOf(const std::vector<api::Computer>& list, const std::string& last);

// Pauses the running computer c; the record comes back stopped.
core::Result<api::Computer> stopComputer(state::State& st, const api::Computer& c);
core::Error stopCmd(state::State& st, const std::string& name, bool json);
// What the stop command reports for the running computer c it just stopped.
std::string stopReport(bool free, const api::Computer& c, core::Time now);

// Deletes the computer (already gone counts as deleted) and every local trace of it.
core::Error rm(state::State& st, const std::string& name, bool json);
// The same without a word on standard output; the deleted computer's name.
core::Result<std::string> removeComputer(state::State& st, const std::string& name);

// Copies source, memory and running programs included, into a new computer.
core::Error fork(state::State& st, const std::string& source, const std::string& newName, bool json);
// The creation request of a fork of source named newName from snapshot.
core::Json forkBody(const std::string& source, const std::string& newName, const std::string& snapshot,
                    core::Duration runtime);

core::Error logs(state::State& st, const std::string& name, bool json);
// One log entry as people read it, the instant in the local zone.
core::Result<std::string> logLine(const core::Json& entry);

// The control API path of c: managed computers have their own endpoints.
std::string computerPath(const api::Computer& c);

}  // namespace computers
