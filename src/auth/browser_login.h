#pragma once
// Signing in through the browser: authorization code with PKCE on a
// loopback redirect.
#include <chrono>

#include "core/error.h"
#include "core/writer.h"
#include "state/state.h"

namespace auth {

// Opens the sign-in page through oauth::browserOpener (the URL is also
// written to err), waits for the browser's redirect, and exchanges the code.
core::Result<state::Token> browserLogin(core::Writer& err = core::stderrWriter(),
                                        std::chrono::milliseconds wait = std::chrono::minutes(5));

}  // namespace auth
