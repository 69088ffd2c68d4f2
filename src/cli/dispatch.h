#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace cli {

// takeJSON: the list without "--json" before the first "--", and whether one was removed.
std::pair<std::vector<std::string>, bool> takeJSON(const std::vector<std::string>& list);
// takeFlag: the same for any flag that needs no value ("--debug").
std::pair<std::vector<std::string>, bool> takeFlag(const std::vector<std::string>& list, std::string_view flag);
// The arguments before the first "--" and those after it.
std::pair<std::vector<std::string>, std::vector<std::string>> splitDashDash(const std::vector<std::string>& list);
std::string arg(const std::vector<std::string>& list, size_t i);

// The whole dispatch of one command.
core::Outcome run(const std::string& command, const std::vector<std::string>& args, bool json);

// The process entry: returns the exit code.
int entry(int argc, char** argv);

}  // namespace cli
