#include "platform/input.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

struct StoppableReader::Impl {
  int fd;
  int wake[2] = {-1, -1};
};

namespace {

// What more can be read at once, without waiting.
size_t more(int fd, char* buf, size_t cap) {
  // A pipe hands over at most its buffer per read; what is waiting already
  // goes along, so a fast producer fills whole messages. Nothing waits here.
  size_t total = 0;
  while (total < cap) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLIN)) break;
    ssize_t got = ::read(fd, buf + total, cap - total);
    if (got <= 0) break;  // the end or an error shows on the next read
    total += static_cast<size_t>(got);
  }
  return total;
}

}  // namespace

StoppableReader::StoppableReader(int fd) : impl_(new Impl{fd}) {
  if (::pipe2(impl_->wake, O_CLOEXEC) != 0) impl_->wake[0] = impl_->wake[1] = -1;
#ifdef F_SETPIPE_SZ
  // From a pipe, a read takes at most what the pipe holds: a larger one
  // lets a fast producer fill whole messages (nothing happens on a file
  // or a terminal, or where the system allows no more).
  (void)::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#endif
}

StoppableReader::~StoppableReader() {
  for (int fd : impl_->wake)
    if (fd >= 0) ::close(fd);
}

core::Result<size_t> StoppableReader::read(char* buf, size_t cap) {
  const int fd = impl_->fd, wake = impl_->wake[0];
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    int n = ::poll(p, wake >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::Error(std::string("read standard input: ") + std::strerror(errno));
    if (wake >= 0 && p[1].revents) return core::Error("read standard input: stopped");
    ssize_t got = ::read(fd, buf, cap);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) return core::Error(std::string("read standard input: ") + std::strerror(errno));
    return static_cast<size_t>(got) + more(fd, buf + got, cap - static_cast<size_t>(got));
  }
}

void StoppableReader::stop() {
  char b = 1;
  if (impl_->wake[1] >= 0) (void)!::write(impl_->wake[1], &b, 1);
}

core::Result<size_t> readSome(int fd, char* buf, size_t cap) {
  for (;;) {
    ssize_t n = ::read(fd, buf, cap);
    if (n >= 0) return static_cast<size_t>(n);
    // A resize signal is not the end of input.
    if (errno != EINTR) return core::Error(std::string("read: ") + std::strerror(errno));
  }
}

}  // namespace platform
