#pragma once
// The user's computers, and the one a command means.
#include <optional>
#include <string>
#include <vector>

#include "api/computer.h"
#include "core/error.h"
#include "state/state.h"

namespace computers {

// Every computer of the user, newest first; none (and no request) when the
// device has no credentials at all.
core::Result<std::vector<api::Computer>> computers(state::State& st);

// Decodes a listing answer (a JSON list of computer records; null is none).
core::Result<std::vector<api::Computer>> decodeList(const core::Json& answer);

// The newest computer named name (exact, byte for byte), or nothing.
core::Result<std::optional<api::Computer>> find(state::State& st, const std::string& name);

// The computer a command means: the one named, else the one used last, else
// the only one there is.
core::Result<api::Computer> pick(state::State& st, const std::string& name);

}  // namespace computers
