/*
 * Turns a word into a grid of lit cells and draws such a grid as coloured text. Glyphs are joined
 * row by row, and drawing then folds each pair of rows into one line of half blocks. The caller
 * animates by changing the shown set and the sweep position between calls.
 */
#include "ui/letters.h"

#include <array>
#include <map>
#include <string>

#include "ui/colour.h"
#include "ui/shimmer.h"

namespace ui {

namespace {
using Glyph = std::array<const char*, 5>;

const std::map<std::string_view, Glyph>& glyphs() {
  static const std::map<std::string_view, Glyph> table = {
      {"V", {"#...#", "#...#", "#...#", ".#.#.", "..#.."}},
      {"E", {"#####", "#....", "####.", "#....", "#####"}},
      {"L", {"#....", "#....", "#....", "#....", "#####"}},
      {"M", {"#...#", "##.##", "#.#.#", "#...#", "#...#"}},
      {"O", {".###.", "#...#", "#...#", "#...#", ".###."}},
      {"R", {"####.", "#...#", "####.", "#..#.", "#...#"}},
      {"A", {".###.", "#...#", "#####", "#...#", "#...#"}},
      {"N", {"#...#", "##..#", "#.#.#", "#..##", "#...#"}},
  };
  return table;
}
}  // namespace

Grid pixels(std::string_view word) {
  std::array<std::string, 5> rows;
  for (std::string_view letter : codePoints(word)) {
    auto it = glyphs().find(letter);
    for (size_t r = 0; r < rows.size(); r++) {
      if (it != glyphs().end()) rows[r] += it->second[r];
      // Added for unknown letters too, which keeps the rows equally wide.
      rows[r] += '.';
    }
  }
  Grid grid;
  for (const std::string& row : rows) {
    std::vector<bool> cells;
    for (char c : row) cells.push_back(c == '#');
    grid.push_back(std::move(cells));
  }
  // Makes the row count even, so six rows fold into three lines. The five rows exist even for an
  // empty word, so grid[0] is valid.
  grid.push_back(std::vector<bool>(grid[0].size(), false));
  return grid;
}

std::vector<std::string> frame(const Grid& grid, const Shown& shown, int sweep) {
  std::vector<std::string> lines;
  if (grid.empty()) return lines;
  int width = static_cast<int>(grid[0].size());
  auto on = [&](int c, int r) {
    return c < static_cast<int>(grid[r].size()) && grid[r][c] && shown.count({c, r}) > 0;
  };
  // Stops where no second row is left, so an unpaired last row is not drawn.
  for (int r = 0; r + 1 < static_cast<int>(grid.size()); r += 2) {
    std::string line = "  ";
    for (int c = 0; c < width; c++) {
      bool top = on(c, r), bottom = on(c, r + 1);
      if (!top && !bottom) {
        line += ' ';
        continue;
      }
      // A sweep well outside the grid, such as -10, highlights nothing.
      line += fg(c, width, sweep - 2 <= c && c <= sweep + 2);
      line += top && bottom ? "█" : top ? "▀" : "▄";
      line += reset;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace ui
