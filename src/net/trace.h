#pragma once
// The request trace: with VELMORANE_DEBUG set (or --debug), every HTTP
// request, its answer and the steps around them are described on standard
// error, secrets redacted (net/redact.h). Standard output is never touched,
// so --json and the MCP server stay clean. The environment is read once;
// when the trace is off every call site costs one load and a branch.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/format.h"

namespace net::trace {

// on: requests, answers, sizes and steps; body: bodies too, up to bodyShown
// bytes each.
enum class Level { off, on, body };

inline constexpr size_t bodyShown = 4096;

// VELMORANE_DEBUG: unset, "" or "0" off, "body" body, anything else on.
Level parseLevel(std::string_view value);

Level level();
inline bool on() { return level() != Level::off; }
// Raises the level for the rest of the run (--debug); never lowers it.
void enable(Level at);

// A number that tells one request's lines from another's.
uint64_t nextId();

// Writes one line (or one per line of text) to standard error with the
// trace's prefix, control characters made visible. A trace that can't be
// written (out of memory) is dropped: it never fails what it describes,
// and never throws out of a transfer's callback or a destructor.
void line(std::string_view text) noexcept;

template <typename... A>
void linef(const char* fmt, const A&... args) noexcept {
  try {
    line(core::format(fmt, args...));
  } catch (...) {
  }
}

// The lines that describe a body: its size, and with the body level its
// text (JSON indented, forms and JSON with secrets redacted, other text as
// it is), cut at bodyShown bytes; binary shows as its size alone. Pure.
std::vector<std::string> describeBody(std::string_view contentType, std::string_view bytes, Level at);

// Milliseconds since start, for "(12 ms)".
long long msSince(std::chrono::steady_clock::time_point start);

}  // namespace net::trace
