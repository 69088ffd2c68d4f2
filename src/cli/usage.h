#pragma once
#include <string>

namespace cli {

// The whole usage text, first line included.
const std::string& usageText();
// Prints it; a colourful standard output gets the banner in place of the first line.
void printUsage();

}  // namespace cli
