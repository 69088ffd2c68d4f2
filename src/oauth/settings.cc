/*
 * Supplies the issuer, client and audience of sign-in requests, looking up the overrides at each
 * call.
 */
#include "oauth/settings.h"

#include "core/build_config.h"
#include "core/env.h"

namespace oauth {

std::string issuer() {
  std::string url = core::envSet("VELMORANE_AUTH_URL") ? core::getEnv("VELMORANE_AUTH_URL") : core::build::authURL;
  // Callers append paths that start with "/", which a kept slash would double.
  if (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string clientID() {
  return core::envSet("VELMORANE_CLIENT_ID") ? core::getEnv("VELMORANE_CLIENT_ID") : "velmorane-cli";
}

std::string resource() { return core::build::apiURL; }

}  // namespace oauth
