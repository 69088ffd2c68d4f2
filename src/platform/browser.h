#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace platform {

// Hands url to the user's browser without a shell, so nothing in the URL is
// ever interpreted, and without waiting for it to finish. On Linux and
// macOS the commands of BROWSER come first, as other programs there honour
// it, then the desktop's opener (xdg-open; open on macOS). Fails only when
// none can be started.
core::Error openURL(const std::string& url);

// The programs BROWSER names for url, in order: its entries are separated by
// ":", each split into words at blanks; "%s" in a word stands for the URL
// ("%%" for a "%"), and an entry without one gets the URL as its last word.
std::vector<std::vector<std::string>> browserCommands(std::string_view browser, const std::string& url);

}  // namespace platform
