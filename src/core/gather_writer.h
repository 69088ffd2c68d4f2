#pragma once
// Output that comes in many small pieces (a process's output queued up
// while the terminal was slow) costs a system call per piece. This writer
// gathers small pieces into larger writes; a large piece goes straight
// through, uncopied, after what was gathered before it. The caller flushes
// before it waits for anything, so nothing written is held back while
// nothing more comes.
#include <string>

#include "core/writer.h"

namespace core {

class GatherWriter : public Writer {
 public:
  // Pieces smaller than small are gathered, up to about cap bytes.
  explicit GatherWriter(Writer& to, size_t small = 16 * 1024, size_t cap = 64 * 1024)
      : to_(to), small_(small), cap_(cap) {}
  ~GatherWriter() override { (void)flush(); }
  GatherWriter(const GatherWriter&) = delete;
  GatherWriter& operator=(const GatherWriter&) = delete;
  // An error of a gathered piece comes from a later write or flush.
  Error write(std::string_view data) override;
  Error flush() override;

 private:
  Writer& to_;
  size_t small_, cap_;
  std::string held_;
};

}  // namespace core
