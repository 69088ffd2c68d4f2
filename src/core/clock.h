#pragma once
// Time as a seam: code that waits takes a Clock so tests can drive it.
#include <chrono>

namespace core {

using Time = std::chrono::system_clock::time_point;
using Duration = std::chrono::nanoseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Time now() = 0;
  virtual void sleep(Duration d) = 0;
};

Clock& realClock();

}  // namespace core
