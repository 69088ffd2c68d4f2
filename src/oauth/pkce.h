#pragma once
// The random strings of a sign-in (PKCE verifier, OAuth state) and the S256 challenge.
#include <string>
#include <string_view>

#include "core/error.h"

namespace oauth {

// Unpadded base64url.
std::string base64url(std::string_view bytes);
// 32 bytes from the system's secure random source, base64url: 43 characters.
core::Result<std::string> randString();
// base64url(SHA-256(verifier)).
std::string codeChallenge(std::string_view verifier);

}  // namespace oauth
