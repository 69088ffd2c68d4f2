#pragma once
// The console: is a descriptor a terminal, its size, and raw mode.
#include <memory>
#include <optional>

#include "core/error.h"
#include "core/writer.h"
#include "platform/interrupt.h"

namespace platform {

bool isTerminal(int fd);

struct TermSize {
  int cols = 0;
  int rows = 0;
};
// The window size of the terminal behind fd, when it has one.
std::optional<TermSize> terminalSize(int fd);

// Puts a terminal into raw mode for as long as it lives and restores the
// saved mode when destroyed (or when restore() is called early), and also
// when an interrupt ends the program or a stop suspends it (raw again when
// it goes on).
class RawMode {
 public:
  static core::Result<std::unique_ptr<RawMode>> enter(int fd);
  ~RawMode();
  void restore();
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

 private:
  RawMode(int fd, const void* saved);
  int fd_;
  struct Saved;
  std::unique_ptr<Saved> saved_;
  bool active_ = true;
  Cleanup hooks_;
};

// The controlling terminal, opened for writing only ("/dev/tty"), closed
// when the writer goes; an error for a process without one.
core::Result<std::unique_ptr<core::Writer>> openControllingTerminal();

}  // namespace platform
