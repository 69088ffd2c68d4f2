#pragma once
// Output gathered in memory for one document, up to a cap: a command may
// print without end, and what is kept must still fit. Everything past the
// cap is counted and dropped.
#include <cstdint>
#include <string>

#include "core/writer.h"

namespace core {

class CappedWriter : public Writer {
 public:
  explicit CappedWriter(size_t cap) : cap_(cap) {}
  Error write(std::string_view data) override;

  // The bytes kept: the first cap of them, less a character the cap cut
  // in two (its bytes would read as garbage).
  const std::string& kept() const { return kept_; }
  std::string take() { return std::move(kept_); }
  // All the bytes written, kept or not.
  uint64_t total() const { return total_; }
  bool cut() const { return total_ > kept_.size(); }

 private:
  size_t cap_;
  std::string kept_;
  uint64_t total_ = 0;
  bool full_ = false;
};

}  // namespace core
