#pragma once
// The local calendar time of an instant, with its offset from UTC.
#include <ctime>

namespace core {

struct LocalTime {
  std::tm tm{};
  long offsetSeconds = 0;  // east of UTC
};

LocalTime localTime(std::time_t t);

}  // namespace core
