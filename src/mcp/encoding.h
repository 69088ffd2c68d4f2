#pragma once
// File content as it travels in a tool's JSON: text when it is UTF-8, else
// standard base64.
#include <optional>
#include <string>
#include <string_view>

namespace mcp {

// Standard base64 (padding optional, no white space); nothing when the
// text is not base64.
std::optional<std::string> decodeBase64(std::string_view text);

// How many bytes of data to send as text: all of them when they are UTF-8
// without NUL; with more to come, all but a character cut at the very end
// (it goes with the next piece). std::string::npos when data is no text.
size_t textLength(std::string_view data, bool moreFollows);

}  // namespace mcp
