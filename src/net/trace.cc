/*
 * Decides how much tracing is on and writes trace text to standard error. The level in force is
 * the higher of the environment's setting and whatever enable() has raised it to, so neither can
 * lower the other. describeBody() turns a body into separate lines of text, and line() prefixes
 * and writes what it is given, one thread at a time.
 */
#include "net/trace.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>

#include "core/env.h"
#include "core/writer.h"
#include "net/redact.h"
#include "platform/terminal.h"

namespace net::trace {

namespace {

std::atomic<int> raised{static_cast<int>(Level::off)};

// The variable is read on the first call and kept, so a later change to the environment has no
// effect.
Level fromEnvironment() {
  static const Level at = parseLevel(core::getEnv("VELMORANE_DEBUG"));
  return at;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Bytes from 0x80 up pass, so UTF-8 text is not taken for binary.
bool looksBinary(std::string_view bytes) {
  for (unsigned char c : bytes)
    if (c == 0 || (c < 0x20 && c != '\n' && c != '\r' && c != '\t')) return true;
  return false;
}

// A final line feed adds no empty line: "a\n" gives one entry, "a\n\nb" three.
void splitLines(std::string_view text, std::vector<std::string>& out) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    out.push_back("  " + std::string(text.substr(0, nl)));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

}  // namespace

Level parseLevel(std::string_view value) {
  if (value.empty() || value == "0") return Level::off;
  if (value == "body") return Level::body;
  return Level::on;
}

Level level() {
  return static_cast<Level>(std::max(static_cast<int>(fromEnvironment()), raised.load(std::memory_order_relaxed)));
}

void enable(Level at) {
  int want = static_cast<int>(at);
  int now = raised.load();
  // A failed exchange reloads now, so the loop ends once another thread has raised the level as
  // far.
  while (now < want && !raised.compare_exchange_weak(now, want)) {
  }
}

// The first id is 1, which leaves 0 free to mean no trace.
uint64_t nextId() {
  static std::atomic<uint64_t> n{0};
  return ++n;
}

// Whatever is thrown in here is swallowed, so a trace that fails can't fail the caller.
void line(std::string_view text) noexcept try {
  // A terminal may be in raw mode (an interactive shell), where a line feed
  // alone does not return the cursor; elsewhere it would be noise.
  static const char* const end = platform::isTerminal(2) ? "\r\n" : "\n";
  std::string out;
  while (true) {
    size_t nl = text.find('\n');
    out += "velmorane debug: ";
    out += core::visible(text.substr(0, nl));
    out += end;
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  // Several threads may trace at once (the update check, MCP calls,
  // forwarders): each line whole.
  static std::mutex mu;
  std::lock_guard lock(mu);
  (void)core::stderrWriter().write(out);
} catch (...) {
}

std::vector<std::string> describeBody(std::string_view contentType, std::string_view bytes, Level at) {
  std::vector<std::string> out;
  out.push_back("body " + std::to_string(bytes.size()) + " bytes");
  if (at != Level::body || bytes.empty()) return out;
  // Parameters are dropped: "Text/Plain; charset=utf-8" becomes "text/plain".
  std::string type = lower(contentType.substr(0, contentType.find(';')));
  std::string shown;
  if (type.find("json") != std::string::npos || (type.empty() && (bytes.front() == '{' || bytes.front() == '['))) {
    auto j = traceJSON(bytes);
    if (!j) return out;  // not what it says: shown as its size
    shown = std::move(*j);
  } else if (type == "application/x-www-form-urlencoded") {
    shown = traceForm(bytes);
  } else if ((type.rfind("text/", 0) == 0 || type.empty()) && !looksBinary(bytes)) {
    shown = std::string(bytes);
  } else {
    return out;
  }
  // The cut comes last because traceJSON() and traceForm() need the whole body.
  bool cut = shown.size() > bodyShown;
  if (cut) shown.resize(bodyShown);
  splitLines(shown, out);
  if (cut) out.push_back("  ... (cut at " + std::to_string(bodyShown) + " bytes)");
  return out;
}

long long msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace net::trace
