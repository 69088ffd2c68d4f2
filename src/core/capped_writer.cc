#include "core/capped_writer.h"

#include <algorithm>

namespace core {

namespace {

// How many bytes a UTF-8 sequence with this lead byte has; 0 for a
// continuation byte, 1 for anything that stands alone.
size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  return 1;
}

}  // namespace

Error CappedWriter::write(std::string_view data) {
  total_ += data.size();
  if (full_) return {};
  size_t room = cap_ - kept_.size();
  if (data.size() <= room) {
    kept_.append(data);
    return {};
  }
  kept_.append(data.substr(0, room));
  full_ = true;
  // A sequence begun in the last three bytes and not finished there goes.
  for (size_t back = 1; back <= std::min<size_t>(3, kept_.size()); back++) {
    size_t len = sequenceLength(static_cast<unsigned char>(kept_[kept_.size() - back]));
    if (len == 0) continue;
    if (len > back) kept_.resize(kept_.size() - back);
    break;
  }
  return {};
}

}  // namespace core
