#pragma once
// The desktop command's words: which computer, which action, and the one
// request that action becomes for the desktop program inside the computer.
#include <map>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace desktop {

// Keys to values, sent as one compact JSON object with its keys sorted.
using Request = std::map<std::string, core::Json>;

struct Parsed {
  std::string name;
  std::string action = "open";
  std::string localPath;  // screenshot only: where the PNG goes on this machine
  Request request;
};

// The command's usage text, one line each, ending in a line feed.
const std::string& usageText();

// Checks the words after "desktop" against the action table; any mismatch
// is the usage error.
core::Result<Parsed> parseDesktop(const std::vector<std::string>& args);

// The request as it travels: compact JSON, keys in sorted order.
std::string encodeRequest(const Request& request);

}  // namespace desktop
