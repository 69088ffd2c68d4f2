/*
 * Loopback TCP over the BSD socket calls, with each Socket owning its descriptor. A listener from
 * listenLoopback stays blocking, acceptOn sleeps on it and hands out non-blocking connections, and
 * a caller that gets wouldBlock from read or write can sleep in waitReady before trying again.
 * Waits and transfers broken off by a signal are repeated here, so callers don't see EINTR.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_io.h"

namespace platform {

Socket::~Socket() {
  if (valid()) ::close(static_cast<int>(handle_));
}

Socket& Socket::operator=(Socket&& other) noexcept {
  // Moving a socket onto itself must not close the descriptor it keeps.
  if (this != &other) {
    if (valid()) ::close(static_cast<int>(handle_));
    handle_ = other.release();
  }
  return *this;
}

long Socket::read(char* buf, size_t n) {
  for (;;) {
    ssize_t k = ::recv(static_cast<int>(handle_), buf, n, 0);
    if (k >= 0) return static_cast<long>(k);
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? wouldBlock : -1;
  }
}

long Socket::write(const char* buf, size_t n) {
  for (;;) {
    // Without MSG_NOSIGNAL, sending to a peer that has closed could raise SIGPIPE; this way it
    // comes back as -1.
    ssize_t k = ::send(static_cast<int>(handle_), buf, n, MSG_NOSIGNAL);
    if (k >= 0) return static_cast<long>(k);
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? wouldBlock : -1;
  }
}

core::Result<Socket> listenLoopback(int port, int* bound) {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) return core::Error(std::strerror(errno));
  reuseAddressAlone(s.handle());
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int fd = static_cast<int>(s.handle());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, SOMAXCONN) != 0)
    return core::Error(std::strerror(errno));
  // With port 0 the system picks the port, so the number is read back from the socket.
  socklen_t len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return core::Error(std::strerror(errno));
  *bound = ntohs(a.sin_port);
  return s;
}

core::Result<Socket> acceptOn(const Socket& listener) {
  for (;;) {
    int fd = ::accept4(static_cast<int>(listener.handle()), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      int yes = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      return Socket(fd);
    }
    // A client that gave up before being accepted isn't a failure of the listener, so the next one
    // is waited for.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    return core::Error(std::strerror(errno));
  }
}

bool waitReady(std::vector<Waiter>& waiters) {
  std::vector<pollfd> fds;
  for (const Waiter& w : waiters)
    fds.push_back({static_cast<int>(w.handle), static_cast<short>((w.read ? POLLIN : 0) | (w.write ? POLLOUT : 0)), 0});
  for (;;) {
    int n = ::poll(fds.data(), fds.size(), -1);
    if (n > 0) break;
    if (n < 0 && errno != EINTR) return false;
  }
  for (size_t i = 0; i < waiters.size(); ++i) {
    short r = fds[i].revents;
    // Errors and hang-ups set both flags, so a task waiting only to write also wakes and meets the
    // failure in its next call.
    waiters[i].readable = (r & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
    waiters[i].writable = (r & (POLLOUT | POLLERR | POLLHUP)) != 0;
  }
  return true;
}

}  // namespace platform
