#pragma once
// UTF-8 code points: reading one, writing one, and upper case by character.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace core {

// The code point that starts s and its length in bytes; length 0 when s does
// not start with well-formed UTF-8 (overlong forms and surrogates included).
std::pair<uint32_t, size_t> decodeRune(std::string_view s);

void appendRune(std::string& out, uint32_t r);

// Upper case character by character, for names the service sends: the
// letters of the Latin, Greek, Cyrillic and Armenian alphabets get their
// one-character capital ("équipe" gives "ÉQUIPE"); characters without one
// (ß, digits, other scripts) and bytes that are not UTF-8 stay as they are.
std::string upper(std::string_view s);

}  // namespace core
