/*
 * Cancels a context from a helper thread once the limit passes, unless the destructor sets done_
 * first, wakes the thread and joins it.
 */
#include "envd/time_limit.h"

namespace envd {

TimeLimit::TimeLimit(std::chrono::milliseconds limit) : ctx_(std::make_shared<net::Cancel>()) {
  clock_ = std::thread([this, limit] {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, limit, [this] { return done_; })) ctx_->cancel();
  });
}

TimeLimit::~TimeLimit() {
  {
    std::lock_guard lock(mu_);
    done_ = true;
  }
  cv_.notify_all();
  clock_.join();
}

}  // namespace envd
