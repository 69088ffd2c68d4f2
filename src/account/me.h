#pragma once
// The account record of the signed-in user.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "state/state.h"

namespace account {

struct Balance {
  int64_t Remaining = 0;  // seconds of small-computer time
  int64_t Granted = 0;
};

struct DayUsage {
  std::string Day;  // local date, YYYY-MM-DD
  std::string Computer;
  int64_t Seconds = 0;
};

// The reply of GET "/v1/me". Keys match the field names regardless of
// case; Cancels is "cancelAtPeriodEnd".
struct Me {
  std::string Email;
  std::string Name;
  std::string Provider;
  std::chrono::system_clock::time_point Since{};
  std::string Plan;
  std::string Status;
  std::optional<std::chrono::system_clock::time_point> Renews;
  bool Cancels = false;
  std::optional<std::map<std::string, Balance>> Credit;  // "month", "pack", "trial", ...
  std::optional<std::vector<DayUsage>> Usage;

  // The record as printed for scripts: field names as keys, times in
  // RFC 3339, absent Renews, Credit and Usage as null.
  core::Json toJSON() const;
};

core::Result<Me> decodeMe(const core::Json& j);

// The time member key of j into out. Absent, null and the zero time other
// programs write ("0001-01-01T00:00:00Z") all leave out at the zero value.
core::Error takeTime(const core::Json& j, std::string_view key, std::chrono::system_clock::time_point& out);
// t in RFC 3339 form; the zero value as "0001-01-01T00:00:00Z".
std::string timeText(std::chrono::system_clock::time_point t);

// The signed-in user's account record; an account (a stored token) is needed.
core::Result<Me> me(state::State& st);

}  // namespace account
