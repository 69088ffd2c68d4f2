/*
 * Tests the two steps that put a word on the screen in large letters. Pixels turns text into a
 * grid of lit and dark cells, six rows deep with six columns for each letter, and frame packs
 * those rows two by two into lines of half blocks. The first tests check shapes and sizes as plain
 * pictures, the later ones the exact coloured output for a given set of shown cells and sweep
 * position.
 */
#include "ui/letters.h"

#include <gtest/gtest.h>

#include "ui/colour.h"
#include "ui/terminal_fixture.h"

namespace ui {
namespace {

// Draws a grid as text, one string per row, so a failed comparison prints as a picture.
std::vector<std::string> rowsOf(const Grid& grid) {
  std::vector<std::string> rows;
  for (const auto& row : grid) {
    std::string text;
    for (bool lit : row) text += lit ? '#' : '.';
    rows.push_back(text);
  }
  return rows;
}

// Nine letters of five columns and a spacer give 9 * 6 = 54. The spacers are columns 5, 11 and so
// on up to 53, and the sixth row is dark throughout.
TEST(Pixels, BannerWordIsFiftyFourBySix) {
  Grid grid = pixels("VELMORANE");
  // The row count is asserted because grid[5] below would otherwise read past the end.
  ASSERT_EQ(grid.size(), 6u);
  for (const auto& row : grid) EXPECT_EQ(row.size(), 54u);
  for (bool lit : grid[5]) EXPECT_FALSE(lit);
  for (int r = 0; r < 5; r++)
    for (int letter = 0; letter < 9; letter++) EXPECT_FALSE(grid[r][letter * 6 + 5]) << "spacer of letter " << letter;
}

TEST(Pixels, GivenGlyphsAndSpacers) {
  EXPECT_EQ(rowsOf(pixels("EO")), (std::vector<std::string>{
                                      "#####..###..",
                                      "#.....#...#.",
                                      "####..#...#.",
                                      "#.....#...#.",
                                      "#####..###..",
                                      "............",
                                  }));
  EXPECT_EQ(rowsOf(pixels("RA")), (std::vector<std::string>{
                                      "####...###..",
                                      "#...#.#...#.",
                                      "####..#####.",
                                      "#..#..#...#.",
                                      "#...#.#...#.",
                                      "............",
                                  }));
  // A letter without a glyph is only its spacer column.
  EXPECT_EQ(rowsOf(pixels("E?")), (std::vector<std::string>{"#####..", "#......", "####...", "#......", "#####..", "......."}));
}

// These shapes are not pinned cell by cell. Each must light something in all five rows and touch
// all four edges of its box, so a narrow or short drawing fails.
TEST(Pixels, DesignedGlyphsAreFiveByFiveCapitals) {
  for (const char* letter : {"V", "L", "M", "N"}) {
    std::vector<std::string> rows = rowsOf(pixels(letter));
    ASSERT_EQ(rows.size(), 6u) << letter;
    bool usesFirst = false, usesLast = false, usesTop = false, usesBottom = false;
    for (int r = 0; r < 5; r++) {
      ASSERT_EQ(rows[r].size(), 6u) << letter;
      EXPECT_NE(rows[r].substr(0, 5), ".....") << letter << " row " << r;
      usesFirst |= rows[r][0] == '#';
      usesLast |= rows[r][4] == '#';
    }
    usesTop = rows[0].find('#') != std::string::npos;
    usesBottom = rows[4].find('#') != std::string::npos;
    EXPECT_TRUE(usesFirst && usesLast && usesTop && usesBottom) << letter << " fills its box";
  }
  EXPECT_NE(rowsOf(pixels("M")), rowsOf(pixels("N")));
}

TEST(Frame, HalfBlocksOnlyForShownLitCells) {
  testing::ConsoleEnv env;
  // Column 0: top only; column 1: both; column 2: bottom only; column 3: dark.
  Grid grid = {{true, true, false, false}, {false, true, true, false}};
  // Entries are column first, then row, while the grid is indexed by row first: {2, 1} is
  // grid[1][2].
  Shown all = {{0, 0}, {1, 0}, {1, 1}, {2, 1}};
  // The colour stop is the column's position out of the four columns. A sweep of -10 is too far
  // left to brighten any of them.
  auto cell = [](int c, bool bright, const char* glyph) { return fg(c, 4, bright) + glyph + reset; };

  EXPECT_EQ(frame(grid, all, -10),
            std::vector<std::string>{"  " + cell(0, false, "▀") + cell(1, false, "█") + cell(2, false, "▄") + " "});
  EXPECT_EQ(frame(grid, {}, -10), std::vector<std::string>{"      "});
  // A lit cell not yet shown is dark; a shown cell that is not lit stays dark.
  Shown some = {{1, 0}, {2, 0}, {3, 1}};
  // Column 1 is lit in both halves but only its top is shown, so it gives an upper half block and
  // not a full one.
  EXPECT_EQ(frame(grid, some, -10), std::vector<std::string>{"   " + cell(1, false, "▀") + "  "});
  // The sweep brightens the columns within two of it.
  EXPECT_EQ(frame(grid, all, 4),
            std::vector<std::string>{"  " + cell(0, false, "▀") + cell(1, false, "█") + cell(2, true, "▄") + " "});
  // From -1, columns 0 and 1 are one and two away and turn bright, while column 2 is three away
  // and does not.
  EXPECT_EQ(frame(grid, all, -1),
            std::vector<std::string>{"  " + cell(0, true, "▀") + cell(1, true, "█") + cell(2, false, "▄") + " "});
}

// Six rows make three lines, and 54 columns after an indent of two make 56 spaces when nothing is
// shown.
TEST(Frame, BannerGridGivesThreeLines) {
  testing::ConsoleEnv env;
  Grid grid = pixels("VELMORANE");
  std::vector<std::string> lines = frame(grid, {}, -10);
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& line : lines) EXPECT_EQ(line, std::string(56, ' '));
}

}  // namespace
}  // namespace ui
