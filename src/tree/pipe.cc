/*
 * Writer and reader share one buffer, one lock and one condition variable; at_ marks how much has
 * been read, so buf_.size() - at_ is what still waits.
 */
#include "tree/pipe.h"

#include <algorithm>
#include <cstring>

namespace tree {

bool BytePipe::write(std::string_view data) {
  std::unique_lock lock(mu_);
  while (!data.empty()) {
    cv_.wait(lock, [&] { return closed_ || buf_.size() - at_ < limit_; });
    if (closed_) return false;
    if (at_ == buf_.size()) {
      buf_.clear();
      at_ = 0;
    } else if (at_ > limit_) {
      buf_.erase(0, at_);
      at_ = 0;
    }
    size_t n = std::min(data.size(), limit_ - (buf_.size() - at_));
    buf_.append(data.substr(0, n));
    data.remove_prefix(n);
    cv_.notify_all();
  }
  return true;
}

core::Result<size_t> BytePipe::read(char* buf, size_t cap, size_t atLeast) {
  std::unique_lock lock(mu_);
  // Capped at limit_ too, since the writer never lets more than that wait: a larger want would
  // leave both sides blocked until a close.
  size_t want = std::max<size_t>(1, std::min({atLeast, cap, limit_}));
  cv_.wait(lock, [&] { return closed_ || buf_.size() - at_ >= want; });
  if (why_) return why_;
  size_t n = std::min(cap, buf_.size() - at_);
  std::memcpy(buf, buf_.data() + at_, n);
  at_ += n;
  cv_.notify_all();
  return n;
}

void BytePipe::close(core::Error why) {
  std::lock_guard lock(mu_);
  if (closed_) return;
  closed_ = true;
  why_ = std::move(why);
  cv_.notify_all();
}

}  // namespace tree
