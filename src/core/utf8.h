#pragma once
// UTF-8: checking, reading and writing code points, cutting, upper case.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace core {

// The length of the well-formed UTF-8 sequence at s[i] (no overlong forms,
// no surrogates, at most U+10FFFF), or 0 when there is none.
size_t utf8SequenceAt(std::string_view s, size_t i);

// Is text well-formed UTF-8 throughout?
bool validUTF8(std::string_view text);

// The code point that starts s and its length in bytes; length 0 when s does
// not start with well-formed UTF-8 (overlong forms and surrogates included).
std::pair<uint32_t, size_t> decodeRune(std::string_view s);

// Appends the UTF-8 form of a code point (not a surrogate, at most U+10FFFF).
void appendUTF8(std::string& out, uint32_t cp);

// At most limit bytes of text for an error message, cut before a character
// that would not fit and marked with "…" when cut. Whatever a peer sends,
// the message stays a line a person can read.
std::string excerpt(std::string_view text, size_t limit = 300);

// Upper case character by character, for names the service sends: the
// letters of the Latin, Greek, Cyrillic and Armenian alphabets get their
// one-character capital ("équipe" gives "ÉQUIPE"); characters without one
// (ß, digits, other scripts) and bytes that are not UTF-8 stay as they are.
std::string upper(std::string_view s);

}  // namespace core
