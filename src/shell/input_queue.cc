#include "shell/input_queue.h"

namespace shell {

bool InputQueue::push(std::string chunk) {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return closed_ || chunks_.size() < capacity_; });
  if (closed_) return false;
  chunks_.push_back(std::move(chunk));
  changed_.notify_all();
  return true;
}

bool InputQueue::takeBatch(std::string& out) {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return closed_ || !chunks_.empty(); });
  if (chunks_.empty()) return false;
  size_t start = out.size();
  auto takeQueued = [&] {
    while (!chunks_.empty() && out.size() - start < maxBatch) {
      out += chunks_.front();
      chunks_.pop_front();
    }
    changed_.notify_all();
  };
  takeQueued();
  while (out.size() - start >= pasteSize && out.size() - start < maxBatch) {
    if (!changed_.wait_for(lock, pasteWindow_, [&] { return closed_ || !chunks_.empty(); })) break;
    if (chunks_.empty()) break;  // closed
    takeQueued();
  }
  return true;
}

size_t InputQueue::queued() {
  std::lock_guard lock(mu_);
  return chunks_.size();
}

void InputQueue::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  changed_.notify_all();
}

}  // namespace shell
