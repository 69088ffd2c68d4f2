#pragma once
// Finding the sign-in service's endpoints (OpenID Connect Discovery).
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace oauth {

// The members of the discovery document the client reads.
struct Discovery {
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string device_authorization_endpoint;
};

// GET url (30 seconds at most), then its JSON body. A status other than
// 200 gives "GET <url>: <status text>".
core::Error getJSON(const std::string& url, core::Json& out);

// issuer() + "/.well-known/openid-configuration", decoded.
core::Result<Discovery> discover();
core::Result<Discovery> decodeDiscovery(const core::Json& doc);

}  // namespace oauth
