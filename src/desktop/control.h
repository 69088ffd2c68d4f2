#pragma once
// Sending one request to the desktop program inside a computer.
#include <string>

#include "api/computer.h"
#include "core/error.h"
#include "desktop/parse.h"
#include "envd/process_client.h"

namespace desktop {

// The line the computer's shell runs: the program and the JSON request as
// its one argument, quoted so that nothing in it is read by the shell.
std::string controlLine(const Request& request);

// What the program's exit code and standard error mean for the user.
core::Error controlResult(int code, const std::string& stderrText);

// Runs the request in the computer (its tokens filled) as "user"; ctx,
// when given, can cut it short.
core::Error desktopControl(const api::Computer& computer, const Request& request, const envd::Context& ctx = nullptr);

}  // namespace desktop
