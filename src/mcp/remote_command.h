#pragma once
// One command in a computer for a tool call: its output kept within caps,
// a time limit, progress while it runs, and the remote process ended when
// the call is cancelled, the server ends or the time is up.
#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "api/computer.h"
#include "core/error.h"
#include "mcp/capture.h"
#include "mcp/server.h"

namespace mcp {

struct CommandSpec {
  std::string line;  // run by bash -lc
  std::optional<std::string> input;
  std::string cwd;
  std::map<std::string, std::string> env;
  std::chrono::milliseconds timeout{60000};
  size_t cap = 64 * 1024;  // per stream
};

struct CommandResult {
  std::optional<int> exitCode;  // none when the process was ended
  CappedOutput out, err;
  bool timedOut = false;
  bool stopped = false;  // cancelled, or the server is ending
  explicit CommandResult(size_t cap) : out(cap), err(cap) {}
};

// Runs spec in computer (its tokens filled) as "user". An error that wraps
// errNotStarted means nothing ran. progress, when ctx reports it, is the
// number of output bytes so far, with the latest output as its message.
core::Error runCommand(const api::Computer& computer, const CommandSpec& spec, CallContext& ctx, CommandResult& result);

}  // namespace mcp
