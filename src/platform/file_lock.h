#pragma once
// An exclusive lock between processes, held by a lock file.
#include <string>

#include "core/error.h"

namespace platform {

class FileLock {
 public:
  FileLock() = default;
  // Blocks until the lock on path (created when missing, mode 0600) is held.
  static core::Result<FileLock> acquire(const std::string& path);
  FileLock(FileLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileLock& operator=(FileLock&& o) noexcept;
  ~FileLock() { release(); }
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace platform
