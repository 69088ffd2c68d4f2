#pragma once
// Bytes handed from one task to another through a bounded buffer: the
// writer waits while it is full, so a fast producer (a tar of many files,
// a fast network) never gets more than a bounded amount ahead of its
// consumer. Either side can end the flow, with or without an error.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tree {

class BytePipe {
 public:
  explicit BytePipe(size_t limit = size_t{1} << 20) : limit_(limit) {}

  // Appends data, waiting while the buffer is full; false once the pipe
  // was closed, when nothing more will be taken.
  bool write(std::string_view data);
  // Up to cap bytes into buf, waiting until at least atLeast of them (or
  // cap, if less) are there or the flow has ended; 0 after a clean close
  // once everything has been read; the error after a failed one.
  core::Result<size_t> read(char* buf, size_t cap, size_t atLeast = 1);
  // Ends the flow from either side: why empty for the writer's clean end,
  // else the reason, which the reader gets in place of what is left.
  void close(core::Error why = {});

 private:
  const size_t limit_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string buf_;
  size_t at_ = 0;
  bool closed_ = false;
  core::Error why_;
};

}  // namespace tree
