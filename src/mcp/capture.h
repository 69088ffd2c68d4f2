#pragma once
// A command's output kept within a cap, whatever it prints: its beginning
// and its end (where the errors usually are), and how much was left out in
// between. Also the output that came since progress was last reported.
#include <cstdint>
#include <mutex>
#include <string>

#include "core/writer.h"

namespace mcp {

class CappedOutput : public core::Writer {
 public:
  // cap bytes kept at most; recentCap of the output since the last take.
  explicit CappedOutput(size_t cap, size_t recentCap = 4096) : headCap_(cap / 2), tailCap_(cap - cap / 2), recentCap_(recentCap) {}
  core::Error write(std::string_view data) override;

  // All of the output when it fit, else its beginning, a line saying how
  // many bytes were left out, and its end.
  std::string text() const;
  bool truncated() const;
  uint64_t total() const;
  // The output since the last call (its last recentCap bytes), emptied.
  std::string takeRecent();

 private:
  mutable std::mutex mu_;
  size_t headCap_, tailCap_, recentCap_;
  std::string head_, tail_, recent_;
  uint64_t total_ = 0;
  uint64_t dropped_ = 0;  // bytes pushed out of the tail
};

}  // namespace mcp
