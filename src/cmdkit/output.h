#pragma once
// The two ways commands speak: say for people (standard error, silent under
// --json) and printJSON for programs (one document on standard output).
#include <string>

#include "core/error.h"
#include "core/format.h"
#include "core/json.h"
#include "core/writer.h"

namespace cmdkit {

// The format with every check mark coloured for standard error.
std::string withTicks(const char* fmt);
// Writes formatted text to standard error, indented for a colourful console.
void sayText(const std::string& text);

// Progress and notices for people; nothing under json.
template <class... A>
void say(bool json, const char* fmt, const A&... args) {
  if (json) return;
  std::string f = withTicks(fmt);
  sayText(core::format(f.c_str(), args...));
}

core::Error printJSON(const core::Json& value);
// The same document to another writer.
core::Error writeJSON(core::Writer& out, const core::Json& value);

// The error line that ends a command, "velmorane: " and the text, on
// standard error; the text may come from the service, so its control
// characters are shown, not obeyed.
void printError(const core::Error& err);

}  // namespace cmdkit
