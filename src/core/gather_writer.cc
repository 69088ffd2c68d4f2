/*
 * Queues small writes in held_, flushing it before large ones to keep order.
 */
#include "core/gather_writer.h"

namespace core {

Error GatherWriter::write(std::string_view data) {
  if (data.size() >= small_) {
    if (Error e = flush()) return e;
    return to_.write(data);
  }
  held_.append(data);
  if (held_.size() >= cap_) return flush();
  return {};
}

Error GatherWriter::flush() {
  if (held_.empty()) return to_.flush();
  Error e = to_.write(held_);
  // Cleared even on failure, so a retry can't repeat bytes.
  held_.clear();
  if (e) return e;
  return to_.flush();
}

}  // namespace core
