#include "core/local_time.h"

namespace core {

// The C library keeps no offset in struct tm here: the local fields read as
// if they were UTC, less the instant, are the offset.
LocalTime localTime(std::time_t t) {
  LocalTime l;
  localtime_s(&l.tm, &t);
  std::tm asUTC = l.tm;
  l.offsetSeconds = static_cast<long>(_mkgmtime(&asUTC) - t);
  return l;
}

}  // namespace core
