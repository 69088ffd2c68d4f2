#pragma once
// Signing in with a code typed on another device (OAuth device authorization grant).
#include "core/clock.h"
#include "core/error.h"
#include "core/writer.h"
#include "state/state.h"

namespace oauth {

// Asks for a code, shows it on err, and polls until the user approves,
// denies, or the code expires. Waits go through clock.
core::Result<state::Token> deviceLogin(core::Clock& clock = core::realClock(),
                                       core::Writer& err = core::stderrWriter());

}  // namespace oauth
