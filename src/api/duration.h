#pragma once
// Duration text as people and scripts write it: "90s", "1h30m", "2.5m".
#include <optional>
#include <string_view>

#include "core/clock.h"

namespace api {

// A signed sequence of decimal numbers, each with an optional fraction and
// a unit (ns, us, µs, ms, s, m, h); "0" alone needs no unit. Nothing when the
// text is not such a duration or does not fit.
std::optional<core::Duration> parseDuration(std::string_view text);

// A setting of the environment variable name: a duration as above or a
// number of seconds. Unset, unreadable or negative: fallback.
core::Duration durationSetting(const char* name, core::Duration fallback);

}  // namespace api
