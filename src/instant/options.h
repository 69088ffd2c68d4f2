#pragma once
// The instant command's own arguments: it takes them raw, "--" and all,
// because what follows "--" is the command to run, never an option.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/error.h"

namespace instant {

struct InstantOptions {
  std::string name;
  std::string templateID;  // the promotion size; the small one unless --size says otherwise
  std::string cwd = "/workspace";
  bool acceptBilling = false;
  bool usage = false;  // name is "usage"
  bool help = false;
  std::vector<std::string> command;        // everything after the first "--"
  std::map<std::string, std::string> env;  // variable name to its present local value
  int64_t timeoutMs = 30000;
};

// Parses the arguments after "instant". Every error is a usage error.
core::Result<InstantOptions> parseInstant(const std::vector<std::string>& args);

}  // namespace instant
