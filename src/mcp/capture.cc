/*
 * Copies each write into two independent stores: recent_, which takeRecent empties, and the pair
 * head_ and tail_, which text joins. The head fills first and then stays as it is. The tail is
 * trimmed only now and then, so the readers make the final cut themselves. The CappedOutput
 * methods here hold mu_ throughout.
 */
#include "mcp/capture.h"

#include <algorithm>

#include "core/format.h"

namespace mcp {

namespace {

// Keeps the last cap bytes of s, trimming only when it has grown to twice
// that, so appending stays cheap.
void keepLast(std::string& s, size_t cap, uint64_t* dropped = nullptr) {
  // With cap 5, ten bytes stay as they are and an eleventh cuts six, leaving five.
  if (s.size() <= 2 * cap) return;
  size_t cut = s.size() > cap ? s.size() - cap : 0;
  if (dropped) *dropped += cut;
  s.erase(0, cut);
}

}  // namespace

core::Error CappedOutput::write(std::string_view data) {
  std::lock_guard lock(mu_);
  recent_.append(data);
  keepLast(recent_, recentCap_);
  total_ += data.size();
  // Once the head is full this is 0 and all of data goes to the tail.
  size_t toHead = std::min(data.size(), headCap_ - head_.size());
  head_.append(data.substr(0, toHead));
  data.remove_prefix(toHead);
  tail_.append(data);
  keepLast(tail_, tailCap_, &dropped_);
  return {};
}

std::string CappedOutput::text() const {
  std::lock_guard lock(mu_);
  // Cuts a copy, so the bytes counted here are not counted again by a later write.
  std::string tail = tail_;
  uint64_t dropped = dropped_;
  if (tail.size() > tailCap_) {
    dropped += tail.size() - tailCap_;
    tail.erase(0, tail.size() - tailCap_);
  }
  if (dropped == 0) return head_ + tail;
  return head_ + core::format("\n[... %llu bytes left out ...]\n", static_cast<unsigned long long>(dropped)) + tail;
}

bool CappedOutput::truncated() const {
  std::lock_guard lock(mu_);
  return total_ > headCap_ + tailCap_;
}

uint64_t CappedOutput::total() const {
  std::lock_guard lock(mu_);
  return total_;
}

std::string CappedOutput::takeRecent() {
  std::lock_guard lock(mu_);
  if (recent_.size() > recentCap_) recent_.erase(0, recent_.size() - recentCap_);
  std::string out;
  out.swap(recent_);
  return out;
}

}  // namespace mcp
