#pragma once
// Signing in with a code typed on another device (OAuth device authorization grant).
#include <cstdint>
#include <string>

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "core/writer.h"
#include "state/state.h"

namespace oauth {

// The device authorization reply. Decoding fills in the usual interval
// (5 s) and lifetime (15 min) when they are missing or not positive, and
// holds them to an hour and a day.
struct DeviceCodes {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  int64_t expires_in = 0;
  int64_t interval = 0;
};
core::Result<DeviceCodes> decodeDeviceCodes(const core::Json& reply);

// Asks for a code, shows it on err, and polls until the user approves,
// denies, or the code expires. Waits go through clock.
core::Result<state::Token> deviceLogin(core::Clock& clock = core::realClock(),
                                       core::Writer& err = core::stderrWriter());

}  // namespace oauth
