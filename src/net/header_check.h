#pragma once
// What may go into a request's head. Header values often come from the
// state file or from a service's reply; a line break or NUL inside one would
// end the header early and start another of the sender's choosing, so every
// request the program makes is checked here before anything is sent.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace net {

bool validHeaderName(std::string_view name);
// No CR, LF or NUL.
bool validHeaderValue(std::string_view value);

// "invalid header name "X"" or "invalid value for header X" for the first
// header that can't be sent as it is; empty when all can. The value itself
// is never shown: it is often a secret.
core::Error checkHeaders(const std::vector<std::pair<std::string, std::string>>& headers);

// The URL as an error text may show it: without user information, query or
// fragment, where credentials tend to travel.
std::string redactURL(std::string_view url);

}  // namespace net
