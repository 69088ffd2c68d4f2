#include "net/tunnel.h"

#include "core/format.h"
#include "net/curl_lazy.h"
#include "net/header_check.h"
#include "net/redact.h"
#include "net/trace.h"

namespace net {

core::Result<Tunnel> Tunnel::open(const std::string& url) {
  Tunnel t;
  t.easy_ = newEasy();
  if (!t.easy_) {
    std::string why = curlLoadError();
    return core::Error(why.empty() ? "the HTTP library could not be initialised" : why);
  }
  CURL* c = t.easy_.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECT_ONLY, 1L);
  // The bytes that go through are HTTP/1.1 (and what it upgrades to), so
  // TLS must not settle on HTTP/2.
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Through a proxy the connection is a tunnel, whatever the scheme.
  curl_easy_setopt(c, CURLOPT_HTTPPROXYTUNNEL, 1L);
  // A connection of its own, outside the shared cache: no other transfer
  // may take it, and it closes with the handle.
  curl_easy_setopt(c, CURLOPT_SHARE, static_cast<CURLSH*>(nullptr));
  curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  auto start = std::chrono::steady_clock::now();
  CURLcode rc = curl_easy_perform(c);
  if (trace::on())
    trace::linef("tunnel to %s: %s (%lld ms)", traceURL(url), rc == CURLE_OK ? "connected" : curl_easy_strerror(rc),
                 trace::msSince(start));
  if (rc != CURLE_OK)
    return core::Error(core::format("%s: %s", redactURL(url), errbuf[0] ? errbuf : curl_easy_strerror(rc)));
  curl_socket_t s = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(c, CURLINFO_ACTIVESOCKET, &s) != CURLE_OK || s == CURL_SOCKET_BAD)
    return core::Error(core::format("%s: the connection was lost", redactURL(url)));
  t.socket_ = static_cast<std::intptr_t>(s);
  return t;
}

long Tunnel::recv(char* buf, size_t n) {
  size_t got = 0;
  CURLcode rc = curl_easy_recv(easy_.get(), buf, n, &got);
  if (rc == CURLE_AGAIN) return again;
  return rc == CURLE_OK ? static_cast<long>(got) : -1;
}

long Tunnel::send(const char* buf, size_t n) {
  size_t sent = 0;
  CURLcode rc = curl_easy_send(easy_.get(), buf, n, &sent);
  if (rc == CURLE_AGAIN) return again;
  return rc == CURLE_OK ? static_cast<long>(sent) : -1;
}

}  // namespace net
