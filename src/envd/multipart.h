#pragma once
// An upload's request body: one file part of multipart/form-data around
// the file's bytes, produced as the request pulls it.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"
#include "net/stream.h"

namespace envd {

// fileName as the quoted filename parameter of the part's header, quotes
// included: quotes and backslashes escaped, and a line break, which can't
// stand in a header at all, written as %0D or %0A.
std::string quotedFileName(std::string_view fileName);

class MultipartBody {
 public:
  // reader must outlive the body.
  MultipartBody(const net::BodySource& reader, const std::string& boundary, const std::string& fileName);
  // The next bytes into buf, up to cap; 0 at the end.
  core::Result<size_t> next(char* buf, size_t cap);

 private:
  enum class Phase { head, body, tail };
  size_t copy(const std::string& part, char* buf, size_t cap);

  const net::BodySource& reader_;
  std::string head_;
  std::string tail_;
  Phase phase_ = Phase::head;
  size_t at_ = 0;  // within the head or the tail
};

}  // namespace envd
