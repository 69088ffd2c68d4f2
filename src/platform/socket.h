#pragma once
// TCP on this machine's loopback address, for servers that pass bytes on
// without reading them as the library of a protocol would. Sockets are
// non-blocking once accepted; waitReady() is how a task sleeps on them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/error.h"

namespace platform {

// What read and write return besides a count: nothing can be moved now.
constexpr long wouldBlock = -2;

class Socket {
 public:
  Socket() = default;
  explicit Socket(std::intptr_t handle) : handle_(handle) {}
  ~Socket();
  Socket(Socket&& other) noexcept : handle_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool valid() const { return handle_ != invalid; }
  std::intptr_t handle() const { return handle_; }
  std::intptr_t release() {
    std::intptr_t h = handle_;
    handle_ = invalid;
    return h;
  }

  // Up to n bytes: the count, 0 at the peer's end, wouldBlock, or -1 when
  // the connection failed.
  long read(char* buf, size_t n);
  // As many of n bytes as go now: the count, wouldBlock, or -1.
  long write(const char* buf, size_t n);

  static constexpr std::intptr_t invalid = -1;

 private:
  std::intptr_t handle_ = invalid;
};

// Listens on 127.0.0.1:port, 0 for a free port; never shares the port with
// another listener. The port listened on goes to *bound.
core::Result<Socket> listenLoopback(int port, int* bound);

// The next connection to listener (waiting for it), made non-blocking.
core::Result<Socket> acceptOn(const Socket& listener);

// One handle to wait on, and for what; ready says which came true (a
// connection that failed or ended counts as readable).
struct Waiter {
  std::intptr_t handle;
  bool read = false;
  bool write = false;
  bool readable = false;
  bool writable = false;
};

// Waits, without a limit, until one of the handles is ready as asked. False
// when waiting itself failed.
bool waitReady(std::vector<Waiter>& waiters);

}  // namespace platform
