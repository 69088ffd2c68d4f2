#pragma once
// A list of completed progress steps on standard error.
#include <string>
#include <vector>

#include "core/clock.h"

namespace ui {

// Prints each line as a finished step; nothing when quiet. On a colourful
// stream each step first shows a pending mark that turns into the check
// mark, unless VELMORANE_NO_ANIMATION is set.
void steps(bool quiet, const std::vector<std::string>& lines);

// The same on any stream, with the waits going through clock.
void stepsOn(int fd, bool quiet, const std::vector<std::string>& lines, core::Clock& clock);

}  // namespace ui
