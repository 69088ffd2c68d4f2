/*
 * Passes URLs to the platform's opener behind a replaceable function object, and detects SSH
 * sessions from the environment.
 */
#include "oauth/browser.h"

#include "core/env.h"
#include "platform/browser.h"

namespace oauth {

core::Error openBrowser(const std::string& url) { return platform::openURL(url); }

Opener browserOpener = openBrowser;

bool noLocalBrowser() { return core::envSet("SSH_CONNECTION") || core::envSet("SSH_TTY"); }

}  // namespace oauth
