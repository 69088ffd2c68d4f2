#pragma once
// Other programs of this machine (ssh, ssh-keygen), found on PATH. Callers
// rely on:
// - runProgram waits for the program and gives its exit code; whatever it
//   prints on standard output goes to standard error instead, as this
//   program's standard output may be carrying a byte stream of its own;
// - handOver gives the terminal and the rest of the run to the program: on
//   POSIX this process becomes it and the call returns only on failure; on
//   Windows it runs and its exit code comes back.
// A program that cannot be found is an error that wraps errNoProgram().
#include <string>
#include <vector>

#include "core/error.h"

namespace platform {

const core::Error& errNoProgram();

core::Result<int> runProgram(const std::vector<std::string>& argv);
core::Result<int> handOver(const std::vector<std::string>& argv);

}  // namespace platform
