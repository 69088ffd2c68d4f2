#pragma once
// The token endpoint: one POST that gives a token or the service's refusal.
#include <chrono>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/error.h"
#include "net/form.h"
#include "state/state.h"

namespace oauth {

// A refused token request, found again with core::as<oauth::oauthErr>.
struct oauthErr {
  std::string Status;       // "400 Bad Request"
  std::string Code;         // "error"
  std::string Description;  // "error_description"

  // "token: <status> <code> <description>", trimmed at both ends.
  std::string Error() const;
};

core::Error failure(const oauthErr& e);

// The OAuth error code carried by err, or "" when it isn't a refusal.
std::string oauthCode(const core::Error& err);

// A longer stated lifetime counts as this; expiry must stay a time that fits.
inline constexpr std::chrono::seconds maxTokenLife{10LL * 366 * 24 * 3600};

// Posts form to endpoint. On 200 the token, its Expiry set to arrival plus
// the larger of expires_in and 60 seconds; on any other status an oauthErr.
core::Result<state::Token> tokenRequest(const std::string& endpoint, const net::Form& form,
                                        core::Clock& clock = core::realClock());

// The decoding of tokenRequest's replies: a refusal's body, and the token
// of a 200 reply that arrived at now.
oauthErr refusalFrom(const std::string& statusLine, std::string_view body);
core::Result<state::Token> tokenFrom(std::string_view body, core::Time now);

}  // namespace oauth
