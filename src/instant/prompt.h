#pragma once
// The managed command prompt: one line, one command, each in a fresh shell
// on the Instant computer. Not a terminal: no job control, no full-screen programs.
#include "api/computer.h"
#include "core/error.h"
#include "core/writer.h"
#include "instant/options.h"
#include "state/state.h"

namespace instant {

// Reads commands from in until end of input, "exit" or "quit". Command
// output goes to out and err; the prompt and failed requests go to err and
// the prompt goes on. Only a read error (a line over 64 KiB, say) is returned.
core::Error commandPrompt(state::State& st, api::Computer& c, const InstantOptions& options, int in,
                          core::Writer& out = core::stdoutWriter(), core::Writer& err = core::stderrWriter());

}  // namespace instant
