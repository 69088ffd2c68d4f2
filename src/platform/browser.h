#pragma once
#include <string>

#include "core/error.h"

namespace platform {

// Hands url to the desktop's opener (xdg-open; open on macOS) without a
// shell, so nothing in the URL is ever interpreted.
core::Error openURL(const std::string& url);

}  // namespace platform
