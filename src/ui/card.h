#pragma once
// A short framed block of text on standard error: a title and a few lines,
// each a command or fact with its explanation after " — ".
#include <string>
#include <vector>

namespace ui {

// The card as drawn, on a colourful stream or in plain text. An empty line
// is an empty framed line; the first " — " of a line becomes two spaces and
// what follows it is dimmed.
std::string cardText(const std::string& title, const std::vector<std::string>& lines, bool colourful);

// Writes the card to standard error in one piece, followed by an empty line.
void card(const std::string& title, const std::vector<std::string>& lines);

}  // namespace ui
