#pragma once
// The mcp command: this program as a Model Context Protocol server on
// standard input and output, or the snippet that tells an agent host so.
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace mcp {

// "mcp" serves until standard input ends or the process is asked to end;
// "mcp config" prints the configuration snippet.
core::Outcome mcpCmd(const std::vector<std::string>& args, bool json);

// The agent host configuration that starts program as this server.
core::Json configSnippet(const std::string& program);

}  // namespace mcp
