#pragma once
// The libcurl set-up every transfer of the program shares: the global
// initialisation (done once, on the first transfer, so commands that make no
// request never pay for it) and one connection cache, so connections are
// reused within a run whichever thread or kind of transfer opens them.
#include <memory>

#include <curl/curl.h>

namespace net {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// A fresh easy handle attached to the shared cache, with the options every
// transfer wants (http and https only, no signals). Null when libcurl could
// not be initialised.
Easy newEasy();

}  // namespace net
