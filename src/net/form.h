#pragma once
// application/x-www-form-urlencoded, as query strings and POST bodies.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

using Form = std::vector<std::pair<std::string, std::string>>;

// One value escaped: unreserved characters kept, blanks as "+", the rest %XX.
std::string queryEscape(std::string_view s);
// One path segment: unreserved characters kept, everything else %XX, so
// "/", "?", "%" and blanks can never reach another path or a query.
std::string pathSegment(std::string_view s);
// Unreserved characters and those in alsoKept as they are, the rest %XX.
std::string percentEscape(std::string_view s, std::string_view alsoKept);
// The pairs sorted by key (stable for equal keys), escaped and joined with "&".
std::string encodeForm(Form form);

// The pairs of a query string in their order: "+" is a blank, %XX a byte.
// A malformed escape is kept as it stands.
Form decodeForm(std::string_view query);

// The first value of key in form, or "".
std::string firstValue(const Form& form, std::string_view key);

}  // namespace net
