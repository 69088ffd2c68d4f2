#include "net/curl.h"

#include <mutex>

#include "core/env.h"

namespace net {

namespace {

std::mutex locks[CURL_LOCK_DATA_LAST];

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void*) { locks[data].lock(); }
void unlockShare(CURL*, curl_lock_data data, void*) { locks[data].unlock(); }

// Made once and never cleaned up: a thread that was abandoned (the update
// check) may still be using it while the process exits.
CURLSH* share() {
  static CURLSH* sh = [] () -> CURLSH* {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    CURLSH* s = curl_share_init();
    if (!s) return nullptr;
    curl_share_setopt(s, CURLSHOPT_LOCKFUNC, lockShare);
    curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, unlockShare);
    curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return s;
  }();
  return sh;
}

}  // namespace

Easy newEasy() {
  CURLSH* sh = share();
  if (!sh) return nullptr;
  Easy h(curl_easy_init());
  if (!h) return nullptr;
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_SHARE, sh);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // The trust store can be replaced the way other programs on the system
  // allow, for servers of one's own; certificates are checked all the same.
  if (std::string file = core::getEnv("SSL_CERT_FILE"); !file.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, file.c_str());
    curl_easy_setopt(c, CURLOPT_PROXY_CAINFO, file.c_str());
  }
  if (std::string dir = core::getEnv("SSL_CERT_DIR"); !dir.empty()) {
    curl_easy_setopt(c, CURLOPT_CAPATH, dir.c_str());
    curl_easy_setopt(c, CURLOPT_PROXY_CAPATH, dir.c_str());
  }
  return h;
}

}  // namespace net
