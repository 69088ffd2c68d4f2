/*
 * Implements the positioned reads and writes, space reservation and socket option directly on
 * POSIX and Linux calls, leaving errno as the call set it.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

std::int64_t readAt(int fd, void* buf, std::size_t n, std::uint64_t offset) {
  return ::pread(fd, buf, n, static_cast<off_t>(offset));
}

std::int64_t writeAt(int fd, const void* buf, std::size_t n, std::uint64_t offset) {
  return ::pwrite(fd, buf, n, static_cast<off_t>(offset));
}

bool reserve(int fd, std::uint64_t size) {
  // Zero is answered first because fallocate rejects a length of 0. KEEP_SIZE reserves blocks
  // without growing the file.
  if (size == 0 || ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return true;
  return errno == EOPNOTSUPP || errno == ENOSYS;
}

std::string resolvedPath(const std::string& path) {
  char real[PATH_MAX];
  // realpath fails for a missing file, and path then comes back unchanged.
  return ::realpath(path.c_str(), real) ? std::string(real) : path;
}

void setMode(int fd, unsigned mode) { (void)::fchmod(fd, static_cast<mode_t>(mode)); }

void reuseAddressAlone(std::intptr_t socket) {
  int yes = 1;
  ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

}  // namespace platform
