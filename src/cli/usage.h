#pragma once
#include <string>

#include "cli/commands.h"

namespace cli {

// The whole usage text, first line included.
const std::string& usageText();
// Prints it; a colourful standard output gets the banner in place of the first line.
void printUsage();

// One command's usage, what `velmorane CMD --help` prints: its synopsis, what
// it does and its flags, folded to 80 columns.
std::string commandUsage(const Command& c);

}  // namespace cli
