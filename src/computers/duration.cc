/*
 * Formats a span by the first range it falls below, with duration_cast dropping the rest.
 */
#include "computers/duration.h"

#include "core/format.h"

namespace computers {

std::string fmtDur(core::Duration d) {
  using namespace std::chrono;
  auto ll = [](auto v) { return static_cast<long long>(v); };
  // Negative spans land here too: -1500ms stays "-1500ms".
  if (d < 1s) return core::format("%lldms", ll(duration_cast<milliseconds>(d).count()));
  if (d < 1min) return core::format("%llds", ll(duration_cast<seconds>(d).count()));
  if (d < 1h) {
    long long s = ll(duration_cast<seconds>(d).count());
    return core::format("%lldm %02llds", s / 60, s % 60);
  }
  // Hours don't roll over into days: 720h gives "720h 00m".
  long long m = ll(duration_cast<minutes>(d).count());
  return core::format("%lldh %02lldm", m / 60, m % 60);
}

}  // namespace computers
