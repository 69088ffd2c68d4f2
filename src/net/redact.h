#pragma once
// What the request trace may show of a request or a reply. Credentials travel
// in headers (bearer tokens, API and trial keys, agent and traffic tokens,
// cookies), in query strings and forms (authorization codes, PKCE
// verifiers, refresh tokens) and in JSON bodies (issued tokens and keys);
// their values are replaced by "<redacted>" wherever they stand, decided by
// name, so that a name not foreseen here errs on the side of hiding.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

inline constexpr std::string_view redacted = "<redacted>";

// A header, form field, query parameter or JSON member whose value is a
// secret. Form and query names (asForm) count every "code" as one; JSON
// members do not, since the Connect and API error bodies use "code" for
// what went wrong.
bool secretName(std::string_view name, bool asForm = false);

// The header's value as the trace shows it; also hidden when the name is
// one of extra (a request's own secret headers), without regard to case.
std::string traceHeaderValue(std::string_view name, std::string_view value,
                             const std::vector<std::string>& extra = {});

// The URL with its user information and the values of its secret query
// parameters redacted; everything else as it was.
std::string traceURL(std::string_view url);

// A form body with the values of its secret fields redacted.
std::string traceForm(std::string_view body);

// A JSON text indented by two spaces, every value under a secret member
// redacted (whole objects and lists included); nothing when the text is
// not JSON.
std::optional<std::string> traceJSON(std::string_view body);

}  // namespace net
