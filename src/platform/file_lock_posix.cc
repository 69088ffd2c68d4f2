/*
 * Holds the lock as an exclusive flock on a descriptor that FileLock owns from a successful
 * acquire until release.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/file_lock.h"

namespace platform {

core::Result<FileLock> FileLock::acquire(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return core::Error("lock " + path + ": " + std::strerror(errno));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // Kept because close may change errno.
    int e = errno;
    ::close(fd);
    return core::Error("lock " + path + ": " + std::strerror(e));
  }
  return FileLock(fd);
}

void FileLock::release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  // Makes a second release, such as the destructor's, do nothing.
  fd_ = -1;
}

}  // namespace platform
