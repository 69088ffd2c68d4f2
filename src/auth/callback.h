#pragma once
// The loopback end of a browser sign-in: a small HTTP server on 127.0.0.1
// that the sign-in service redirects the browser to, and that hands the
// first answer it gets to the waiting login.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"

namespace auth {

// What the callback hands to the login: the code, or why there is none.
struct result {
  std::string code;
  core::Error err;
};

class CallbackServer {
 public:
  // Only a callback carrying exactly this state can succeed.
  explicit CallbackServer(std::string expectedState);
  // Shuts the server down and waits until no handler runs.
  ~CallbackServer();
  CallbackServer(const CallbackServer&) = delete;
  CallbackServer& operator=(const CallbackServer&) = delete;

  // Listens on 127.0.0.1 at a port the system picks, serving on a thread.
  core::Error listen();
  int port() const;
  // "http://127.0.0.1:PORT/callback"
  std::string redirectURI() const;

  // The result of the first request to "/callback", or nothing when none
  // came within wait. Later requests are answered but change nothing.
  std::optional<result> wait(std::chrono::milliseconds wait);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace auth
