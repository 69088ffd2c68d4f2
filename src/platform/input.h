#pragma once
// Reading a descriptor (standard input) on a task of its own in a way that
// another task can stop: a command that has ended must not wait for a key
// press, or for a pipe that never closes, before it may exit.
#include <cstddef>
#include <memory>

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
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One read of up to cap bytes from fd, waiting for the first: 0 at the end
// of the input. From a console in raw mode, keys come as the bytes a VT
// terminal sends for them, whatever form the console reports them in.
core::Result<size_t> readSome(int fd, char* buf, size_t cap);

}  // namespace platform
