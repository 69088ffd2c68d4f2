/*
 * Computes each reconnect wait from a doubling step and a random cut, and reads the overall limit
 * from the environment.
 */
#include "shell/backoff.h"

#include <random>

#include "api/duration.h"

namespace shell {

using namespace std::chrono_literals;

Backoff::Backoff(std::function<double()> unit) : unit_(std::move(unit)) {
  if (!unit_) {
    unit_ = [rng = std::mt19937(std::random_device{}()), dist = std::uniform_real_distribution<double>(0, 1)]() mutable {
      return dist(rng);
    };
  }
}

core::Duration Backoff::next() {
  core::Duration wait = step_;
  // The cap holds the step, not the result: 4000 ms doubles to 8000 and is stored as 5000.
  step_ = std::min<core::Duration>(step_ * 2, most);
  double shorten = 0.2 * unit_();
  return std::chrono::duration_cast<core::Duration>(wait * (1.0 - shorten));
}

core::Duration reconnectLimit() { return api::durationSetting("VELMORANE_RECONNECT", 10min); }

}  // namespace shell
