/*
 * Supplies the process's shared clock, backed by the system time and a real thread sleep.
 */
#include "core/clock.h"

#include <thread>

namespace core {

namespace {
class RealClock : public Clock {
 public:
  Time now() override { return std::chrono::system_clock::now(); }
  void sleep(Duration d) override { std::this_thread::sleep_for(d); }
};
}  // namespace

Clock& realClock() {
  static RealClock c;
  return c;
}

}  // namespace core
