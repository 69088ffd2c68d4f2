#pragma once
// A bright band that runs across a text, for the spinner's message.
#include <string>
#include <vector>
#include <string_view>

namespace ui {

// Puts a colour in front of every character (code point) of text, no reset
// at the end. The band is two characters of highlight with a two-character
// trail in stop 0, the rest in stop 1; it moves one character per phase and
// pauses for eight phases after leaving the text.
std::string shimmerText(std::string_view text, int phase);

// The code points of a UTF-8 text, each as its own bytes; a stray byte that
// starts no valid sequence stands alone.
std::vector<std::string_view> codePoints(std::string_view text);

}  // namespace ui
