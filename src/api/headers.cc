/*
 * Puts header names into one canonical spelling and picks the credentials a request carries: a
 * signed-in token first, then a trial key, else an error.
 */
#include "api/client.h"

#include <cctype>

#include "oauth/fresh.h"

namespace api {

std::string canonicalHeaderKey(const std::string& name) {
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '!' || c == '#' || c == '$' || c == '%' ||
          c == '&' || c == '\'' || c == '*' || c == '+' || c == '^' || c == '`' || c == '|' || c == '~'))
      return name;  // not a header name at all: left for the transport to refuse
  std::string out = name;
  bool upper = true;
  for (char& c : out) {
    c = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
              : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Only a hyphen starts a new capital: "x-team-id" becomes "X-Team-Id", "x_team" becomes
    // "X_team".
    upper = c == '-';
  }
  return out;
}

core::Result<Headers> headers(state::State& st) {
  if (st.Token) {
    // A failure here is returned as it is, without falling back to a trial key that st may also
    // hold.
    auto token = oauth::fresh(st);
    if (!token.ok()) return token.error();
    return Headers{{"Authorization", "Bearer " + *token}, {"X-Team-Id", st.TeamID}};
  }
  if (!st.AnonKey.empty()) return Headers{{"X-Api-Key", st.AnonKey}};
  return core::Error("not signed in; run `velmorane run` for a free trial or `velmorane auth login`");
}

}  // namespace api
