#pragma once
// Reading a descriptor (standard input) on a task of its own in a way that
// another task can stop: a command that has ended must not wait for a key
// press, or for a pipe that never closes, before it may exit.
#include <cstddef>

#include "core/error.h"

namespace platform {

class StoppableReader {
 public:
  explicit StoppableReader(int fd);
  ~StoppableReader();
  StoppableReader(const StoppableReader&) = delete;
  StoppableReader& operator=(const StoppableReader&) = delete;

  // Up to cap bytes into buf, waiting for the first of them (not for cap);
  // 0 at the end of the input. After stop() it fails at once.
  core::Result<size_t> read(char* buf, size_t cap);
  // Safe from any task, any number of times.
  void stop();

 private:
  // What more can be read at once, without waiting.
  size_t more(char* buf, size_t cap);

  int fd_;
  int wake_[2] = {-1, -1};
};

// Blocks until the user interrupts the program (Ctrl-C) or it is asked to
// end (SIGTERM, SIGHUP); the signal's usual effect is replaced for good.
void waitForInterrupt();

}  // namespace platform
