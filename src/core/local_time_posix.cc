/*
 * Takes the calendar fields and the offset from a single localtime_r call, so both follow the same
 * zone rules.
 */
#include "core/local_time.h"

namespace core {

LocalTime localTime(std::time_t t) {
  LocalTime l;
  localtime_r(&t, &l.tm);
  l.offsetSeconds = l.tm.tm_gmtoff;
  return l;
}

}  // namespace core
