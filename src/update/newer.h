#pragma once
#include <string_view>

namespace update {

// Is version a newer than version b? Both are dot-separated numbers; a
// missing or non-numeric part counts as 0, so "1.0" equals "1.0.0".
bool newer(std::string_view a, std::string_view b);

}  // namespace update
