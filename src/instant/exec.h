#pragma once
// One command in an Instant computer: sent to the control API, run there in
// a fresh shell, and back as exit code and output.
#include <cstdint>
#include <string>

#include "api/computer.h"
#include "core/error.h"
#include "core/json.h"
#include "core/writer.h"
#include "instant/options.h"
#include "state/state.h"

namespace instant {

// The answer of POST /v1/computers/ID/exec.
struct ExecReply {
  int64_t exitCode = 0;   // "exitCode"
  std::string stdout_;    // "stdout", bytes as the command wrote them
  std::string stderr_;    // "stderr"
  std::string mode;       // "mode", the computer's mode after the command
  int64_t cpuUs = 0;      // "cpuUs", left out when 0
  bool escalated = false;  // "escalated": this command promoted the computer; left out when false

  core::Json toJSON() const;
};

core::Result<ExecReply> decodeExecReply(const core::Json& j);

inline constexpr const char* promotedLine =
    "Instant promoted to a full VM; CPU usage and VM runtime are now both billed.\n";

// 16 bytes from the secure random source as 32 lowercase hex digits.
core::Result<std::string> newRequestID();

// Runs command (one shell command line) in c and returns its exit code. c's
// mode follows the service's answer. Output goes to out and err exactly as
// it came; under json the reply is the one document on standard output.
core::Outcome instantExec(state::State& st, api::Computer& c, const std::string& command, bool json,
                          const InstantOptions& options, core::Writer& out = core::stdoutWriter(),
                          core::Writer& err = core::stderrWriter());

}  // namespace instant
