#pragma once
// UTF-8 as it is checked and cut.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace core {

// The length of the well-formed UTF-8 sequence at s[i] (no overlong forms,
// no surrogates, at most U+10FFFF), or 0 when there is none.
size_t utf8SequenceAt(std::string_view s, size_t i);

// Is text well-formed UTF-8 throughout?
bool validUTF8(std::string_view text);

// Appends the UTF-8 form of a code point (not a surrogate, at most U+10FFFF).
void appendUTF8(std::string& out, uint32_t cp);

// At most limit bytes of text for an error message, cut before a character
// that would not fit and marked with "…" when cut. Whatever a peer sends,
// the message stays a line a person can read.
std::string excerpt(std::string_view text, size_t limit = 300);

}  // namespace core
