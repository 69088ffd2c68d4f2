#include "auth/callback.h"

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <cstdint>
#include <thread>

#include "core/format.h"
#include "net/form.h"
#include "platform/file_io.h"
#include "net/trace.h"

namespace auth {

namespace {

const char* const signedInPage =
    "<!doctype html><title>Velmorane</title>"
    "<p style=\"font:16px system-ui;margin:4em auto;max-width:28em\">"
    "You're signed in. You can close this tab and go back to your terminal.</p>";

// The outcome of one callback, in the order that decides it: a foreign
// state first (it may not even be our sign-in), then the service's error,
// then a missing code.
core::Error decide(const std::string& expected, const std::string& state, const std::string& error,
                   const std::string& description, const std::string& code) {
  if (state != expected) return core::Error("sign-in response didn't match this request; try again");
  if (!error.empty()) return core::Error(core::format("sign-in failed: %s %s", error, description));
  if (code.empty()) return core::Error("sign-in returned no code");
  return {};
}

}  // namespace

struct CallbackServer::Impl {
  std::string expected;
  httplib::Server server;
  std::thread thread;
  std::atomic<bool> ended{false};
  int port = 0;

  std::mutex mu;
  std::condition_variable cv;
  std::optional<result> slot;  // room for one; later offers are dropped

  void offer(result r) {
    {
      std::lock_guard l(mu);
      if (slot) return;
      slot = std::move(r);
    }
    cv.notify_all();
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    // Error texts may carry what the request said; never let a browser
    // read them as a page.
    res.set_header("X-Content-Type-Options", "nosniff");
    if (req.path != "/callback") {
      res.status = 404;
      res.set_content("404 page not found", "text/plain; charset=utf-8");
      return;
    }
    // From the raw target: the query is form-encoded, "+" included.
    auto q = req.target.find('?');
    net::Form query = net::decodeForm(q == std::string::npos ? "" : std::string_view(req.target).substr(q + 1));
    std::string code = net::firstValue(query, "code");
    core::Error err = decide(expected, net::firstValue(query, "state"), net::firstValue(query, "error"),
                             net::firstValue(query, "error_description"), code);
    if (err) {
      res.status = 400;
      res.set_content(err.message(), "text/plain; charset=utf-8");
    } else {
      res.status = 200;
      res.set_content(signedInPage, "text/html; charset=utf-8");
    }
    if (net::trace::on())
      net::trace::linef("sign-in: callback from the browser: %s", err ? err.message() : std::string("a code, state matches"));
    offer(result{code, err});
  }
};

CallbackServer::CallbackServer(std::string expectedState) : impl_(std::make_unique<Impl>()) {
  impl_->expected = std::move(expectedState);
  auto& s = impl_->server;
  // Every request, whatever its method, goes to the one handler.
  s.set_pre_routing_handler([impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
    try {
      impl->handle(req, res);
    } catch (...) {
      res.status = 500;
    }
    return httplib::Server::HandlerResponse::Handled;
  });
  // One request per connection, and no long wait for a request that never
  // comes, so that shutting down never waits on an idle browser connection.
  s.set_keep_alive_max_count(1);
  s.set_read_timeout(1, 0);
  // Address reuse only: the library's default also lets any other socket
  // bind the port while the login waits, and take the callback with its code.
  s.set_socket_options([](socket_t sock) {
    platform::reuseAddressAlone(static_cast<std::intptr_t>(sock));
  });
}

CallbackServer::~CallbackServer() {
  if (impl_->thread.joinable()) {
    impl_->server.stop();
    impl_->thread.join();
  }
}

core::Error CallbackServer::listen() {
  errno = 0;
  int port = impl_->server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    int e = errno;
    return core::Error(core::format("listen tcp 127.0.0.1:0: %s", e ? std::strerror(e) : "can't listen"));
  }
  impl_->port = port;
  impl_->thread = std::thread([impl = impl_.get()] {
    impl->server.listen_after_bind();
    impl->ended = true;
  });
  // stop() has no effect on a server that isn't running yet.
  while (!impl_->server.is_running() && !impl_->ended) std::this_thread::yield();
  if (impl_->ended) return core::Error("listen tcp 127.0.0.1:0: the server stopped at once");
  return {};
}

int CallbackServer::port() const { return impl_->port; }

std::string CallbackServer::redirectURI() const { return core::format("http://127.0.0.1:%d/callback", impl_->port); }

std::optional<result> CallbackServer::wait(std::chrono::milliseconds wait) {
  std::unique_lock l(impl_->mu);
  impl_->cv.wait_for(l, wait, [&] { return impl_->slot.has_value(); });
  return impl_->slot;
}

}  // namespace auth
