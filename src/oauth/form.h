#pragma once
// application/x-www-form-urlencoded, as query strings and POST bodies.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oauth {

using Form = std::vector<std::pair<std::string, std::string>>;

// One value escaped: unreserved characters kept, blanks as "+", the rest %XX.
std::string queryEscape(std::string_view s);
// The pairs sorted by key (stable for equal keys), escaped and joined with "&".
std::string encodeForm(Form form);

}  // namespace oauth
