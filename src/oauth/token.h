#pragma once
// The token endpoint: one POST that gives a token or the service's refusal.
#include <string>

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

// Posts form to endpoint. On 200 the token, its Expiry set to arrival plus
// the larger of expires_in and 60 seconds; on any other status an oauthErr.
core::Result<state::Token> tokenRequest(const std::string& endpoint, const net::Form& form,
                                        core::Clock& clock = core::realClock());

}  // namespace oauth
