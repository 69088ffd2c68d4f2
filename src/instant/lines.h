#pragma once
// Lines of a byte stream, each at most maxLine bytes, for the managed
// command prompt: a runaway paste fails instead of growing without bound.
#include <cstddef>
#include <optional>
#include <string>

#include "core/error.h"

namespace instant {

inline constexpr size_t maxLine = 64 * 1024;

class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // The next line without its line end (a final line may lack one);
  // nothing at the end of input; an error for a line over maxLine bytes or
  // a failed read.
  core::Result<std::optional<std::string>> next();

 private:
  int fd_;
  std::string buf_;
  bool eof_ = false;
};

}  // namespace instant
