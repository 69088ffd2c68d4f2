#include "shell/forward.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/format.h"
#include "envd/vm.h"
#include "net/header_check.h"
#include "net/tunnel.h"
#include "platform/socket.h"
#include "shell/proxy_requests.h"
#include "shell/url.h"

namespace shell {

namespace {

// Bytes held in each direction before the side that sends them waits.
constexpr size_t bufferLimit = size_t{256} << 10;

struct Forward {
  std::string origin;  // scheme://host[:port] of the computer proxy
  ProxyRoute route;
};

// A short answer of the forwarder's own, when there is no other: written
// whole (the browser has sent a request and reads), then the connection ends.
void answer(platform::Socket& browser, std::string_view status, std::string_view text) {
  std::string reply = core::format("HTTP/1.1 %s\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: %zu\r\n"
                                   "Connection: close\r\n\r\n%s",
                                   std::string(status), text.size(), std::string(text));
  std::string_view left = reply;
  while (!left.empty()) {
    long n = browser.write(left.data(), left.size());
    if (n > 0) {
      left.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    std::vector<platform::Waiter> w{{browser.handle(), false, true}};
    if (n == -1 || !platform::waitReady(w)) return;
  }
}

// One browser connection, passed to the computer proxy over a connection of
// its own: requests rewritten only where they are routed, replies byte for
// byte as the computer's server sent them.
void relay(platform::Socket browser, const Forward& fwd) {
  ProxyRequests requests(fwd.route);
  std::optional<net::Tunnel> proxy;
  std::string toProxy, toBrowser;
  bool browserEnded = false, proxyEnded = false;
  std::vector<char> buf(64 << 10);
  for (;;) {
    bool moved = false;
    if (!browserEnded && toProxy.size() < bufferLimit) {
      long n = browser.read(buf.data(), buf.size());
      if (n > 0) {
        moved = true;
        if (!requests.fromBrowser({buf.data(), static_cast<size_t>(n)}, toProxy)) {
          // Nothing to answer in between when no request went on yet.
          if (!requests.anySent()) answer(browser, "400 Bad Request", "velmorane: not an HTTP/1.1 request\n");
          return;
        }
      } else if (n != platform::wouldBlock) {
        browserEnded = moved = true;
      }
    }
    // The proxy is reached once there is a request for it.
    if (!proxy && !toProxy.empty()) {
      auto opened = net::Tunnel::open(fwd.origin);
      if (!opened.ok()) {
        answer(browser, "502 Bad Gateway", "velmorane: couldn't reach the computer: " + opened.error().message() + "\n");
        return;
      }
      proxy.emplace(std::move(*opened));
    }
    if (proxy && !toProxy.empty()) {
      long n = proxy->send(toProxy.data(), toProxy.size());
      if (n == -1) return;
      if (n > 0) {
        toProxy.erase(0, static_cast<size_t>(n));
        moved = true;
      }
    }
    if (proxy && !proxyEnded && toBrowser.size() < bufferLimit) {
      long n = proxy->recv(buf.data(), buf.size());
      if (n > 0) {
        std::string_view got(buf.data(), static_cast<size_t>(n));
        toBrowser.append(got);
        requests.fromProxy(got, toProxy);
        moved = true;
      } else if (n != net::Tunnel::again) {
        proxyEnded = moved = true;
      }
    }
    if (!toBrowser.empty()) {
      long n = browser.write(toBrowser.data(), toBrowser.size());
      if (n == -1) return;
      if (n > 0) {
        toBrowser.erase(0, static_cast<size_t>(n));
        moved = true;
      }
    }
    // Either side's end ends the connection once what it sent is through.
    if (proxyEnded && toBrowser.empty()) return;
    if (browserEnded && toProxy.empty()) return;
    if (moved) continue;

    std::vector<platform::Waiter> waiters;
    auto wait = [&](std::intptr_t handle, bool read, bool write) {
      if (read || write) waiters.push_back({handle, read, write});
    };
    wait(browser.handle(), !browserEnded && toProxy.size() < bufferLimit, !toBrowser.empty());
    if (proxy) wait(proxy->socket(), !proxyEnded && toBrowser.size() < bufferLimit, !toProxy.empty());
    if (waiters.empty() || !platform::waitReady(waiters)) return;
  }
}

void serve(platform::Socket listener, std::shared_ptr<const Forward> fwd) {
  for (;;) {
    auto conn = platform::acceptOn(listener);
    if (!conn.ok()) {
      // Out of descriptors or memory for a moment: the browser tries again.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    try {
      std::thread([fwd, browser = std::move(*conn)]() mutable {
        try {
          relay(std::move(browser), *fwd);
        } catch (...) {
          // Out of memory: this connection ends, the forward goes on.
        }
      }).detach();
    } catch (...) {
      // No thread for it: the connection is closed unanswered.
    }
  }
}

}  // namespace

core::Error forwardPort(const api::Computer& computer, int port) {
  if (port < 1 || port > 65535) return core::Error(core::format("port %d is busy on this machine", port));
  auto served = serveForward(computer, port, port);
  return served.ok() ? core::Error() : served.error();
}

core::Result<int> serveForward(const api::Computer& computer, int port, int localPort) {
  auto busy = [localPort] { return core::Error(core::format("port %d is busy on this machine", localPort)); };
  if (port < 1 || port > 65535 || localPort < 0 || localPort > 65535) return busy();

  std::string proxy = envd::sandboxURL();
  auto parsed = parseURL(proxy);
  if (!parsed || parsed->host.empty() || (parsed->scheme != "http" && parsed->scheme != "https"))
    return core::Error(core::format("computer proxy URL %s is not valid", core::quote(proxy).c_str()));
  // The id and the traffic token come from the state file or a service
  // reply: neither may bring a header of its own into forwarded requests.
  if (core::Error bad = net::checkHeaders({{"E2b-Sandbox-Id", computer.ID}, {"E2b-Traffic-Access-Token", computer.Traffic}}))
    return bad;
  auto fwd = std::make_shared<Forward>();
  fwd->origin = parsed->scheme + "://" + parsed->host;
  fwd->route.host = parsed->host;
  fwd->route.path = parsed->path;
  fwd->route.query = parsed->query;
  fwd->route.id = computer.ID;
  fwd->route.traffic = computer.Traffic;
  fwd->route.port = port;

  int bound = 0;
  auto listener = platform::listenLoopback(localPort, &bound);
  if (!listener.ok()) return busy();
  try {
    // Never stopped: it serves until the process ends.
    std::thread(serve, std::move(*listener), std::shared_ptr<const Forward>(fwd)).detach();
  } catch (...) {
    return core::Error("couldn't start the forward: no thread for it");
  }
  return bound;
}

}  // namespace shell
