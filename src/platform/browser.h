#pragma once
#include <string>

#include "core/error.h"

namespace platform {

// Hands url to the desktop's opener (xdg-open; open on macOS) without a
// shell, so nothing in the URL is ever interpreted, and without waiting for
// it to finish. Fails only when the opener cannot be started.
core::Error openURL(const std::string& url);

}  // namespace platform
