#pragma once
// The control API client: JSON in, JSON out, the shared headers and time
// limit, and the one way HTTP failures become errors.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "core/writer.h"
#include "state/state.h"

namespace api {

// Header name to value; names are sent in canonical form whatever their case here.
using Headers = std::map<std::string, std::string>;

inline constexpr std::chrono::seconds timeLimit{120};

// The control API's error body, and the error a failed request becomes
// (found again with core::as<api::apiErr>).
struct apiErr {
  int64_t Code = 0;      // "code"
  std::string Message;   // "message"
  std::string Reason;    // "reason", omitted when empty
  int64_t Position = 0;  // "position", omitted when 0

  std::string Error() const;  // "%s (%d)"
  core::Json toJSON() const;
};

core::Error failure(const apiErr& e);
// The error of an answer of 300 or above, from whatever its body holds.
apiErr errorFrom(long status, const std::string& statusLine, std::string_view body);

// VELMORANE_API_URL when set, else the built-in base URL.
std::string apiURL();

// Sends one request to apiURL() + path. body, when present, goes as compact
// JSON. On success the answer is decoded into *result when result is given
// (an empty or broken body is then an error) and ignored otherwise.
core::Error do_(const std::string& method, const std::string& path, const Headers& headers,
                const std::optional<core::Json>& body, core::Json* result);

// The credentials of st as request headers: the bearer token (kept fresh)
// and team, else the free-trial key; an error when there is neither.
core::Result<Headers> headers(state::State& st);

// do_ with st's headers; nothing is sent when they can't be made.
core::Error call(state::State& st, const std::string& method, const std::string& path,
                 const std::optional<core::Json>& body, core::Json* result);

// call, repeated every 10 seconds while the service is at capacity, with the
// caller's place in the queue shown on err, until VELMORANE_WAIT (15m) runs out.
core::Error callWaiting(state::State& st, const std::string& method, const std::string& path,
                        const std::optional<core::Json>& body, core::Json* result,
                        core::Clock& clock = core::realClock(), core::Writer& err = core::stderrWriter());

// "X-Team-ID" -> "X-Team-Id": each dash-separated word capitalised.
std::string canonicalHeaderKey(const std::string& name);

// 1st, 2nd, 3rd, 4th, 11th, 21st...
std::string ordinal(int64_t n);

}  // namespace api
