/*
 * Sends API requests with the user's credentials and can stay in line while the service has no
 * free computer. callWaiting repeats call until the answer is something other than at_capacity or
 * the time is up, redrawing one progress line as the place changes.
 */
#include "api/client.h"

#include "api/duration.h"
#include "core/env.h"
#include "core/format.h"

namespace api {

using namespace std::chrono_literals;

core::Error call(state::State& st, const std::string& method, const std::string& path,
                 const std::optional<core::Json>& body, core::Json* result) {
  auto h = headers(st);
  if (!h.ok()) return h.error();
  return do_(method, path, *h, body, result);
}

core::Error callWaiting(state::State& st, const std::string& method, const std::string& path,
                        const std::optional<core::Json>& body, core::Json* result, core::Clock& clock,
                        core::Writer& err) {
  std::string text = core::getEnv("VELMORANE_WAIT");
  if (text.empty()) text = "15m";
  // A number without a unit, such as 60, doesn't parse and so means 15 minutes too.
  core::Duration wait = parseDuration(text).value_or(15min);
  core::Time deadline = clock.now() + wait;
  int64_t shown = 0;
  core::Error last;
  for (;;) {
    last = call(st, method, path, body, result);
    const apiErr* e = core::as<apiErr>(last);
    // A success or a transport failure carries no apiErr, so both end the wait here.
    if (!e || e->Reason != "at_capacity") break;
    // Checked after a try, so even a zero wait sends one request.
    if (clock.now() > deadline) {
      if (shown > 0) (void)err.write("\n");
      return core::Error("Velmorane is full and no computer freed up in time; try again later (nothing was charged)");
    }
    if (e->Position != shown) {
      (void)err.write(core::format("\rAll computers are busy. Waiting for a free one (you're %s in line)… ",
                                   ordinal(e->Position)));
      shown = e->Position;
    }
    clock.sleep(10s);
  }
  if (shown > 0) (void)err.write("\n");
  return last;
}

std::string ordinal(int64_t n) {
  const char* suffix = "th";
  // The last two digits decide first: 111 gives 11 and keeps th, while 121 goes on to its last
  // digit and gets st.
  switch (n % 100) {
    case 11:
    case 12:
    case 13:
      break;
    default:
      switch (n % 10) {
        case 1: suffix = "st"; break;
        case 2: suffix = "nd"; break;
        case 3: suffix = "rd"; break;
      }
  }
  return std::to_string(n) + suffix;
}

}  // namespace api
