#include <chrono>

#include "core/local_time.h"

namespace core {

namespace {

// The C library here has no calendar before 1970: such instants are shown
// in UTC, worked out from the day count.
LocalTime utc(std::time_t t) {
  using namespace std::chrono;
  auto secs = sys_seconds{seconds{t}};
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  hh_mm_ss hms{secs - day};
  LocalTime l;
  l.tm.tm_year = static_cast<int>(ymd.year()) - 1900;
  l.tm.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
  l.tm.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
  l.tm.tm_hour = static_cast<int>(hms.hours().count());
  l.tm.tm_min = static_cast<int>(hms.minutes().count());
  l.tm.tm_sec = static_cast<int>(hms.seconds().count());
  l.tm.tm_wday = static_cast<int>(weekday{day}.c_encoding());
  l.tm.tm_yday = static_cast<int>((day - sys_days{ymd.year() / January / 1}).count());
  return l;
}

}  // namespace

// The C library keeps no offset in struct tm here: the local fields read as
// if they were UTC, less the instant, are the offset.
LocalTime localTime(std::time_t t) {
  LocalTime l;
  if (t < 0 || localtime_s(&l.tm, &t) != 0) return utc(t);
  std::tm asUTC = l.tm;
  l.offsetSeconds = static_cast<long>(_mkgmtime(&asUTC) - t);
  return l;
}

}  // namespace core
