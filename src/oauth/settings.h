#pragma once
// The fixed values every request to the sign-in service carries.
#include <string>

namespace oauth {

inline constexpr const char* scope = "openid email offline_access";

// VELMORANE_AUTH_URL when set, else the built-in issuer; one trailing "/" removed.
std::string issuer();
// VELMORANE_CLIENT_ID when set, else "velmorane-cli". A public client: no secret.
std::string clientID();
// The audience asked for: always the built-in API base URL, so pointing
// VELMORANE_API_URL elsewhere can never mint tokens for another service.
std::string resource();

}  // namespace oauth
