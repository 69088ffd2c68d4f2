#pragma once
// The cp command: one file between this machine and a computer.
#include <string>

#include "core/error.h"
#include "state/state.h"

namespace computers {

// Copies src to dst; exactly one of them is "name:path" or ":path". A
// progress line shows on a console unless json is on.
// With tree, a directory is copied whole (a file as without it).
core::Error cp(state::State& st, const std::string& src, const std::string& dst, bool json, bool tree = false);

}  // namespace computers
