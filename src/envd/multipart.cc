/*
 * Wraps a stream of file bytes as a multipart/form-data body with one part, produced piece by
 * piece so the file is not held in memory. Successive pulls hand out the header, then what the
 * reader delivers, then the closing boundary.
 */
#include "envd/multipart.h"

#include <algorithm>
#include <cstring>

namespace envd {

std::string quotedFileName(std::string_view fileName) {
  std::string name = "\"";
  for (char c : fileName) {
    if (c == '\r' || c == '\n') {
      // A raw line break would end the header line early.
      name += c == '\r' ? "%0D" : "%0A";
      continue;
    }
    if (c == '"' || c == '\\') name += '\\';
    name += c;
  }
  return name + "\"";
}

MultipartBody::MultipartBody(const net::BodySource& reader, const std::string& boundary, const std::string& fileName)
    : reader_(reader), tail_("\r\n--" + boundary + "--\r\n") {
  head_ = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=" + quotedFileName(fileName) +
          "\r\nContent-Type: application/octet-stream\r\n\r\n";
}

core::Result<size_t> MultipartBody::next(char* buf, size_t cap) {
  if (phase_ == Phase::head) {
    if (at_ < head_.size()) return copy(head_, buf, cap);
    phase_ = Phase::body;
  }
  if (phase_ == Phase::body) {
    auto n = reader_(buf, cap);
    // A read error is passed on without the closing boundary, so a cut file can't pass for a whole
    // one.
    if (!n.ok() || n.value() > 0) return n;
    phase_ = Phase::tail;
    at_ = 0;
  }
  return copy(tail_, buf, cap);
}

size_t MultipartBody::copy(const std::string& part, char* buf, size_t cap) {
  size_t n = std::min(cap, part.size() - at_);
  std::memcpy(buf, part.data() + at_, n);
  at_ += n;
  return n;
}

}  // namespace envd
