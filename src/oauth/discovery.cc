/*
 * Fetches the issuer's OpenID configuration and picks out the endpoints that sign-in uses.
 * Address, download, parsing and decoding follow one another, and the first error ends the chain
 * and goes to the caller.
 */
#include "oauth/discovery.h"

#include "core/format.h"
#include "net/http.h"
#include "oauth/settings.h"

namespace oauth {

core::Error getJSON(const std::string& url, core::Json& out) {
  net::Request req;
  req.url = url;
  req.timeLimit = std::chrono::seconds(30);
  auto res = net::perform(req);
  if (!res.ok()) return res.error();
  if (res->status != 200) return core::Error(core::format("GET %s: %s", url, res->statusLine));
  auto j = core::parseJSON(res->body);
  if (!j.ok()) return j.error();
  // Assigned only once everything has succeeded, so a failed call leaves out as it was.
  out = std::move(*j);
  return {};
}

core::Result<Discovery> discover() {
  core::Json doc;
  if (core::Error e = getJSON(issuer() + "/.well-known/openid-configuration", doc)) return e;
  return decodeDiscovery(doc);
}

core::Result<Discovery> decodeDiscovery(const core::Json& doc) {
  if (core::Error e = core::expectObject(doc, "discovery document")) return e;
  Discovery d;
  // deviceLogin relies on a missing device endpoint ending up as an empty string, not as an error.
  for (auto [key, field] : {std::pair{"authorization_endpoint", &d.authorization_endpoint},
                            {"token_endpoint", &d.token_endpoint},
                            {"device_authorization_endpoint", &d.device_authorization_endpoint}})
    if (core::Error e = core::take(doc, key, *field)) return e;
  return d;
}

}  // namespace oauth
