#pragma once
// A one-line prompt for a computer name.
#include <optional>
#include <string>

#include "ui/console.h"

namespace ui {

// Prints prompt and reads a name of at most 32 characters from a-z, 0-9 and
// "-", lowering capitals and ignoring everything else as it is typed. The
// name on Enter (never empty); nothing on Esc, Ctrl-C, Ctrl-D or end of
// input. Whether the name is well formed and free is for the caller.
std::optional<std::string> readName(const Console& con, const std::string& prompt);
std::optional<std::string> readName(const std::string& prompt);

}  // namespace ui
