#pragma once
// Which redirects a request may follow. Most requests carry credentials (API
// keys, bearer tokens, refresh tokens, PKCE verifiers) that must reach no
// one but the server they were meant for, so only a move within the same
// origin, or an upgrade from http to https on the same host, is followed.
// A request without credentials (a download) may go to any host, as a
// release served from another one needs, but never from https to http.
#include <string_view>

#include "core/error.h"

namespace net {

// No error when a request to from may be sent again to to (an absolute URL);
// otherwise the refusal, naming the target's scheme, host and port.
core::Error checkRedirect(std::string_view from, std::string_view to, bool carriesCredentials = true);

}  // namespace net
