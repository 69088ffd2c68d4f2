/*
 * Writes finished steps one line at a time, either at once or, on a colourful stream, as a pending
 * mark that is then overwritten in place.
 */
#include "ui/steps.h"

#include "core/env.h"
#include "core/writer.h"
#include "ui/colour.h"

namespace ui {

void stepsOn(int fd, bool quiet, const std::vector<std::string>& lines, core::Clock& clock) {
  if (quiet) return;
  bool animate = colorful(fd) && !core::envSet("VELMORANE_NO_ANIMATION");
  for (const std::string& line : lines) {
    if (!animate) {
      core::writeAll(fd, indent(fd, tick(fd) + " " + line + "\n"));
      continue;
    }
    // No newline yet: the cursor must stay on this line for the return and erase below to replace
    // it.
    core::writeAll(fd, "  " + fg(0, 1, true) + "■" + reset + " " + line);
    clock.sleep(std::chrono::milliseconds(45));
    core::writeAll(fd, "\r\033[2K  " + tick(fd) + " " + line + "\n");
    clock.sleep(std::chrono::milliseconds(25));
  }
}

void steps(bool quiet, const std::vector<std::string>& lines) { stepsOn(2, quiet, lines, core::realClock()); }

}  // namespace ui
