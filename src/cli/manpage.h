#pragma once
#include <string>

namespace cli {

// velmorane(1) in man(7) markup, from the usage text and the command table.
std::string manPage(const std::string& version);

}  // namespace cli
