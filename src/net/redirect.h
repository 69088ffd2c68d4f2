#pragma once
// Which redirects a request may follow. Requests carry credentials (API
// keys, bearer tokens, refresh tokens, PKCE verifiers) that must reach no
// one but the server they were meant for, so only a move within the same
// origin, or an upgrade from http to https on the same host, is followed.
#include <string_view>

#include "core/error.h"

namespace net {

// No error when a request to from may be sent again to to (an absolute URL);
// otherwise the refusal, naming the target's scheme, host and port.
core::Error checkRedirect(std::string_view from, std::string_view to);

}  // namespace net
