#pragma once
// How many terminal columns text takes, for tables whose cells come from
// people (key names, computer names) and may hold any character.
#include <string>
#include <string_view>

namespace ui {

// Columns of UTF-8 text: East Asian wide characters take two, combining
// marks and other zero-width characters none; a byte that is not valid
// UTF-8 counts as one column.
size_t displayWidth(std::string_view text);

// text cut to at most width columns, with "…" as its last column when it
// was cut; the colour sequences it holds (ESC [ ... final byte) take no
// columns and are kept, and a reset follows a cut that passed one.
std::string cutToWidth(std::string_view text, size_t width);

// text followed by blanks up to width columns; never cut when it is wider.
std::string padRight(std::string_view text, size_t width);

}  // namespace ui
