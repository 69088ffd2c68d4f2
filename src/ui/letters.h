#pragma once
// The block letters of the logo and the grid they make.
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace ui {

// Rows of cells, true where lit. All rows have the same width.
using Grid = std::vector<std::vector<bool>>;

// Cells already revealed, as (column, row).
using Shown = std::set<std::pair<int, int>>;

// The six-row grid of a word: each letter is its five-by-five glyph and one
// dark spacer column; the sixth row is dark. A letter without a glyph gives
// only the spacer.
Grid pixels(std::string_view word);

// The lines that draw a grid of an even number of rows with half blocks,
// two rows per line, each line starting with two spaces. Only lit cells in
// shown are drawn; columns take the gradient from left to right, and the
// five columns around sweep take the highlight.
std::vector<std::string> frame(const Grid& grid, const Shown& shown, int sweep);

}  // namespace ui
