/*
 * Does the loopback TCP work over Winsock, whose handles need closesocket and whose errors come
 * from WSAGetLastError instead of errno. listenLoopback starts the library before its first socket
 * call, and acceptOn relies on a listener made that way. Connections are switched to non-blocking
 * after accept, so a read or write that can't proceed gives wouldBlock and the caller can sleep in
 * waitReady.
 */
#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "platform/file_io.h"

namespace platform {

namespace {

SOCKET sock(std::intptr_t h) { return static_cast<SOCKET>(h); }

// Call it right after the failing call, before another Winsock call can replace the thread's error
// code.
core::Error lastError(const char* what) {
  return core::Error(std::string(what) + " failed (" + std::to_string(WSAGetLastError()) + ")");
}

// The static runs WSAStartup once, even with several threads arriving together, and later calls
// get the remembered outcome.
bool started() {
  static bool ok = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ok;
}

}  // namespace

Socket::~Socket() {
  if (valid()) ::closesocket(sock(handle_));
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (valid()) ::closesocket(sock(handle_));
    handle_ = other.release();
  }
  return *this;
}

long Socket::read(char* buf, size_t n) {
  // Winsock takes the length as an int, where a size of 0x80000000 would turn negative; the cap
  // makes it a shorter read instead.
  int k = ::recv(sock(handle_), buf, static_cast<int>(n > 0x40000000 ? 0x40000000 : n), 0);
  if (k >= 0) return k;
  return WSAGetLastError() == WSAEWOULDBLOCK ? wouldBlock : -1;
}

long Socket::write(const char* buf, size_t n) {
  int k = ::send(sock(handle_), buf, static_cast<int>(n > 0x40000000 ? 0x40000000 : n), 0);
  if (k >= 0) return k;
  return WSAGetLastError() == WSAEWOULDBLOCK ? wouldBlock : -1;
}

core::Result<Socket> listenLoopback(int port, int* bound) {
  if (!started()) return lastError("WSAStartup");
  SOCKET raw = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (raw == INVALID_SOCKET) return lastError("socket");
  // From here s closes the handle on early returns; the error is built before s is destroyed, so
  // closing can't change its code.
  Socket s(static_cast<std::intptr_t>(raw));
  reuseAddressAlone(s.handle());
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(raw, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return lastError("bind");
  if (::listen(raw, SOMAXCONN) != 0) return lastError("listen");
  int len = sizeof a;
  if (::getsockname(raw, reinterpret_cast<sockaddr*>(&a), &len) != 0) return lastError("getsockname");
  *bound = ntohs(a.sin_port);
  return s;
}

core::Result<Socket> acceptOn(const Socket& listener) {
  SOCKET raw = ::accept(sock(listener.handle()), nullptr, nullptr);
  if (raw == INVALID_SOCKET) return lastError("accept");
  u_long on = 1;
  ::ioctlsocket(raw, FIONBIO, &on);
  BOOL yes = TRUE;
  ::setsockopt(raw, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
  return Socket(static_cast<std::intptr_t>(raw));
}

bool waitReady(std::vector<Waiter>& waiters) {
  std::vector<WSAPOLLFD> fds;
  for (const Waiter& w : waiters) {
    WSAPOLLFD p{};
    p.fd = sock(w.handle);
    p.events = static_cast<SHORT>((w.read ? POLLRDNORM : 0) | (w.write ? POLLWRNORM : 0));
    fds.push_back(p);
  }
  if (WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), -1) <= 0) return false;
  // fds was filled in the order of waiters, so index i is the same socket in both.
  for (size_t i = 0; i < waiters.size(); ++i) {
    SHORT r = fds[i].revents;
    waiters[i].readable = (r & (POLLRDNORM | POLLHUP | POLLERR | POLLNVAL)) != 0;
    waiters[i].writable = (r & (POLLWRNORM | POLLERR | POLLHUP)) != 0;
  }
  return true;
}

}  // namespace platform
