#pragma once
// Opening a URL in the user's browser, and telling when there is none nearby.
#include <functional>
#include <string>

#include "core/error.h"

namespace oauth {

using Opener = std::function<core::Error(const std::string& url)>;

// Hands url to the platform's opener for URLs; the error is that of starting it.
core::Error openBrowser(const std::string& url);

// What sign-in, the desktop viewer and the shell's sign-in handover open
// URLs with. Starts as openBrowser; tests put their own in its place.
extern Opener browserOpener;

// SSH_CONNECTION or SSH_TTY is set: the browser would open on another machine.
bool noLocalBrowser();

}  // namespace oauth
