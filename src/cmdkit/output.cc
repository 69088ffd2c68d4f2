/*
 * Sends notices and the final error line to standard error, and JSON documents to standard output
 * or a given writer.
 */
#include "cmdkit/output.h"

#include "core/writer.h"
#include "ui/colour.h"

namespace cmdkit {

// Works on the format before say fills in its arguments, so a check mark inside an argument stays
// as it is.
std::string withTicks(const char* fmt) {
  const std::string mark = "✓";
  std::string text = fmt;
  std::string t = ui::tick(2);
  // A plain tick equals the mark, which leaves nothing to replace.
  if (t == mark) return text;
  std::string out;
  size_t pos = 0, at;
  while ((at = text.find(mark, pos)) != std::string::npos) {
    out.append(text, pos, at - pos);
    out += t;
    pos = at + mark.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

void sayText(const std::string& text) { core::writeAll(2, ui::indent(2, text)); }

core::Error printJSON(const core::Json& value) { return writeJSON(core::stdoutWriter(), value); }

core::Error writeJSON(core::Writer& out, const core::Json& value) { return out.write(core::encodeJSON(value, 2) + "\n"); }

void printError(const core::Error& err) {
  core::writeAll(2, "velmorane: " + core::visible(err.message(), core::Lines::kept) + "\n");
}

}  // namespace cmdkit
