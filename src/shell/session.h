#pragma once
// The interactive shell: the user's terminal attached to a login shell on a
// pseudo-terminal inside a computer.
#include <string>
#include <vector>

#include "api/computer.h"
#include "core/error.h"
#include "envd/process_messages.h"
#include "platform/terminal.h"
#include "shell/attachment.h"

namespace shell {

// Runs "/bin/bash -l" (or command, joined for the remote shell, in its
// place) on a terminal in c, whose connection tokens are filled, and keeps
// standard input, output and error attached to it until it ends. The
// result is the remote exit code; the local terminal is back in its earlier
// mode whatever happens. When the connection drops the shell is found again
// (for VELMORANE_RECONNECT, 10 minutes), through recover when the agent
// can't be reached directly; Enter then "~." leaves at any time.
core::Outcome shell(const api::Computer& c, const std::vector<std::string>& command, const Recover& recover = nullptr);

// The Start request of a shell on a terminal of that size: TERM from here
// (or "xterm-256color"), then the variables passed with --env.
process::StartRequest shellRequest(const std::vector<std::string>& command, platform::TermSize size);

}  // namespace shell
