#pragma once
// JSON whose strings may hold bytes that are not UTF-8. A peer that passes a
// program's output through as it came can send them; strict parsing would
// lose the whole answer, and replacing them would change the output.
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "core/utf8.h"

namespace core {

// parseJSON, except that bytes inside strings that are not well-formed
// UTF-8 are kept in the decoded strings as they were.
Result<Json> parseJSONBytes(std::string_view text);

}  // namespace core
