#pragma once
// Tests: a local time zone for the life of the object (a POSIX TZ text, so
// no zone database is needed), the old one back afterwards.
#include <ctime>
#include <optional>

#include "core/scoped_env.h"

namespace account::testing {

class LocalZone {
 public:
  explicit LocalZone(const char* tz) {
    env_.emplace("TZ", tz);
    tzset();
  }
  ~LocalZone() {
    env_.reset();
    tzset();
  }

 private:
  std::optional<core::testing::ScopedEnv> env_;
};

}  // namespace account::testing
