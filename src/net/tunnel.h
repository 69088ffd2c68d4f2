#pragma once
// A connection to an HTTP server made the way a request to it would be made
// (its proxy, TLS and trust store alike), then handed over for raw bytes:
// for what passes HTTP on untouched, upgrades to other protocols included.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/error.h"
#include "net/curl.h"

namespace net {

class Tunnel {
 public:
  // What recv and send return besides a count: nothing can be moved now.
  static constexpr long again = -2;

  // Connects to the scheme, host and port of url; HTTP/1.1 is what the
  // connection will speak.
  static core::Result<Tunnel> open(const std::string& url);

  // Up to n bytes: the count, 0 at the server's end, again, or -1 when the
  // connection failed. Never waits.
  long recv(char* buf, size_t n);
  // As many of n bytes as go now: the count, again, or -1. Never waits.
  long send(const char* buf, size_t n);

  // The socket under the connection, to wait on.
  std::intptr_t socket() const { return socket_; }

 private:
  Easy easy_;
  std::intptr_t socket_ = -1;
};

}  // namespace net
