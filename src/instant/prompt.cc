/*
 * Runs a loop that shows a prompt, reads a line, trims it and hands it to instantExec as a command
 * of its own. The same c goes into each call, and its Mode is read again for the next prompt.
 */
#include "instant/prompt.h"

#include <string_view>

#include "core/format.h"
#include "instant/exec.h"
#include "instant/lines.h"

namespace instant {

namespace {
// The result is a view into s and lives no longer than it; a string of blanks gives an empty view.
std::string_view trim(std::string_view s) {
  constexpr std::string_view blanks = " \t\n\v\f\r";
  size_t a = s.find_first_not_of(blanks);
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(blanks);
  return s.substr(a, b - a + 1);
}
}  // namespace

core::Error commandPrompt(state::State& st, api::Computer& c, const InstantOptions& options, int in,
                          core::Writer& out, core::Writer& err) {
  const std::string name = core::visible(c.Name());
  (void)err.write(core::format(
      "\n%s · managed command prompt (not a PTY). Each command starts a fresh shell.\n"
      "Working directory: %s. Type exit to leave; velmorane stop %s stops billing.\n",
      name, options.cwd, name));
  LineReader lines(in);
  for (;;) {
    // The mode comes from the last answer, so a promotion shows right here.
    (void)err.write(core::format("%s [%s] > ", name, core::visible(c.Mode)));
    auto line = lines.next();
    if (!line.ok()) {
      (void)err.write("\n");
      return line.error();
    }
    if (!*line) {
      (void)err.write("\n");  // Ctrl-D leaves the cursor after the prompt
      return {};
    }
    std::string_view command = trim(**line);
    // The whole trimmed line must match, so "exit now" goes out as a command.
    if (command == "exit" || command == "quit") return {};
    if (command.empty()) continue;
    // o.code is not looked at: a command that exits with 3 leaves the loop running.
    core::Outcome o = instantExec(st, c, std::string(command), false, options, out, err);
    if (o.err) (void)err.write(core::visible(o.err.message(), core::Lines::kept) + "\n");
  }
}

}  // namespace instant
