/*
 * Sorts failed writes by errno, and waits in poll on a full descriptor.
 */
#include <cerrno>
#include <poll.h>

#include "core/fd_wait.h"

namespace core {

bool waitWritable(int fd) {
  if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
  pollfd p{fd, POLLOUT, 0};
  return ::poll(&p, 1, -1) >= 0 || errno == EINTR;
}

}  // namespace core
