/*
 * Passes byte chunks from a pushing thread to a taking one under one mutex. Both sides wait on the
 * same condition variable, each with its own predicate, so every change that may unblock one wakes
 * all waiters. Closing refuses new chunks but lets queued ones drain.
 */
#include "shell/input_queue.h"

namespace shell {

bool InputQueue::push(std::string chunk) {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return closed_ || holding_ || chunks_.size() < capacity_; });
  if (closed_) return false;
  if (holding_ && bytes_ + chunk.size() > maxHeld) {
    dropped_ += chunk.size();
    return true;
  }
  bytes_ += chunk.size();
  // The empty test matters at capacity 0 while holding, when there is no last chunk to join.
  if (chunks_.size() < capacity_ || chunks_.empty()) chunks_.push_back(std::move(chunk));
  else chunks_.back() += chunk;
  changed_.notify_all();
  return true;
}

bool InputQueue::takeBatch(std::string& out) {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return closed_ || !chunks_.empty(); });
  if (chunks_.empty()) return false;
  // out may already hold bytes; the limits count only what this call adds.
  size_t start = out.size();
  auto takeQueued = [&] {
    // Checked before each chunk, and chunks are never split, so the last one may carry the batch
    // past maxBatch.
    while (!chunks_.empty() && out.size() - start < maxBatch) {
      out += chunks_.front();
      bytes_ -= chunks_.front().size();
      chunks_.pop_front();
    }
    changed_.notify_all();
  };
  takeQueued();
  while (out.size() - start >= pasteSize && out.size() - start < maxBatch) {
    // The window starts anew after each piece taken.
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

void InputQueue::hold(bool on) {
  std::lock_guard lock(mu_);
  holding_ = on;
  changed_.notify_all();
}

size_t InputQueue::takeDropped() {
  std::lock_guard lock(mu_);
  size_t n = dropped_;
  dropped_ = 0;
  return n;
}

void InputQueue::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  changed_.notify_all();
}

}  // namespace shell
