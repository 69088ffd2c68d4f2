#include "net/redirect.h"

#include <cctype>
#include <memory>
#include <optional>
#include <string>

#include "net/curl.h"

namespace net {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

struct Origin {
  std::string scheme, host, port;  // scheme and host in lower case; port always set
  std::string shown;               // scheme://host[:port] as the URL gave them
};

std::string part(CURLU* u, CURLUPart what, unsigned flags = 0) {
  char* p = nullptr;
  if (curl_url_get(u, what, &p, flags) != CURLUE_OK || !p) return "";
  std::string out(p);
  curl_free(p);
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Parsed by libcurl itself, so the origin judged is the one it would connect
// to. A scheme this build of libcurl can't fetch (the Windows one knows only
// HTTP) still parses, so the refusal names it; it has no default port.
std::optional<Origin> originOf(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  Origin o;
  o.scheme = lower(part(u.get(), CURLUPART_SCHEME));
  o.host = lower(part(u.get(), CURLUPART_HOST));
  o.port = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (o.scheme.empty() || o.host.empty() || (o.port.empty() && (o.scheme == "http" || o.scheme == "https")))
    return std::nullopt;
  std::string given = part(u.get(), CURLUPART_PORT);
  o.shown = o.scheme + "://" + o.host + (given.empty() ? "" : ":" + given);
  return o;
}

}  // namespace

core::Error checkRedirect(std::string_view from, std::string_view to, bool carriesCredentials) {
  auto a = originOf(from);
  auto b = originOf(to);
  if (!b) return core::Error("refused to follow a redirect to an address that is not valid");
  if (!carriesCredentials) {
    bool web = b->scheme == "http" || b->scheme == "https";
    bool downgrade = a && a->scheme == "https" && b->scheme == "http";
    if (web && !downgrade) return {};
  } else if (a && a->host == b->host) {
    if (a->scheme == b->scheme && a->port == b->port) return {};
    if (a->scheme == "http" && b->scheme == "https") return {};
  }
  return core::Error("refused to follow a redirect to " + b->shown);
}

}  // namespace net
