#pragma once
// Running one command in a computer: start it, route its events, return its
// exit code.
#include <functional>
#include <string>
#include <vector>

#include "api/computer.h"
#include "core/error.h"
#include "core/writer.h"
#include "envd/process_client.h"

namespace envd {

// Adds every variable passed with --env to envs, replacing earlier values.
void withForwarded(google::protobuf::Map<std::string, std::string>& envs);

class Input;

// The Start request of a command line for "bash -l -c", without a
// terminal: the variables passed with --env, no input stream.
process::StartRequest commandRequest(const std::string& command);

// Runs command (one line for "bash -l -c") as user, without a terminal.
// Output is written as it arrives; a null writer discards. pid, when given,
// gets the process id inside the computer. An interrupt that ends this
// program ends the command too. ctx, when given, can cut the wait short
// (the command is then left to itself).
core::Outcome runIn(const api::Computer& computer, const std::string& user, const std::string& command,
                    core::Writer* out, core::Writer* err, uint32_t* pid = nullptr, const Context& ctx = nullptr);

// Sees each event as it comes, before drain acts on it; null for output
// (its bytes go to the writers).
using EventHook = std::function<void(const process::ProcessEvent* event)>;

// Reads a started process's events (the first one already taken) until its
// end event, writing its output; returns the exit code. A stream that ends
// without the end event fails with an error that wraps errStreamLost().
core::Outcome drain(StartStream& stream, core::Writer* out, core::Writer* err, const EventHook& seen = {});

// The connection went before the process said how it ended: it may still run.
const core::Error& errStreamLost();

// How much of each output stream exec --json keeps for its document.
inline constexpr size_t jsonOutputCap = size_t{8} << 20;

// The exec command on a computer whose connection tokens are filled: live
// output, or with json one document on standard output (each stream cut at
// jsonOutputCap, and the cut stated under "truncated"). With in, the
// command reads it as its standard input.
core::Outcome execWith(const api::Computer& computer, const std::vector<std::string>& words, bool json,
                       Input* in = nullptr);

}  // namespace envd
