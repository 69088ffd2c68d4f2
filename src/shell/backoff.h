#pragma once
// When a shell whose connection dropped tries again, and for how long.
#include <chrono>
#include <functional>

#include "core/clock.h"

namespace shell {

// The waits between attempts: about half a second at first, doubling up to
// five. Each wait is shortened by up to a fifth at random, so that clients
// cut off together (a proxy restarting) don't come back in step.
class Backoff {
 public:
  static constexpr std::chrono::milliseconds first{500};
  static constexpr std::chrono::milliseconds most{5000};

  // unit gives numbers in [0, 1); by default a random source.
  explicit Backoff(std::function<double()> unit = nullptr);
  core::Duration next();
  // After a success: the next wait is the first again.
  void reset() { step_ = first; }

 private:
  std::function<double()> unit_;
  core::Duration step_ = first;
};

// How long a shell keeps trying to get its connection back: VELMORANE_RECONNECT
// as a duration ("90s", "1h") or a number of seconds; 0 turns reconnecting
// off. Unset or unreadable: 10 minutes.
core::Duration reconnectLimit();

}  // namespace shell
