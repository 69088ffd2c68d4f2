/*
 * Draws a word in block letters, or one plain line when colour or width is missing. banner finds
 * out the stream's width and colour, and drawBanner does the rest: it keeps the set of cells shown
 * so far and redraws the whole logo over itself for each frame. When animated, the cells appear in
 * random order and then a highlight crosses them.
 */
#include "ui/banner.h"

#include <algorithm>
#include <random>

#include "core/env.h"
#include "core/format.h"
#include "platform/terminal.h"
#include "ui/colour.h"
#include "ui/cursor.h"
#include "ui/letters.h"

namespace ui {

namespace {
constexpr const char* word = "VELMORANE";
constexpr const char* tagline = "Real Linux computers for you and your agents.";

}  // namespace

void drawBanner(core::Writer& out, bool colourful, std::optional<int> width, bool animate, core::Clock& clock) {
  Grid grid = pixels(word);
  int w = static_cast<int>(grid[0].size());
  if (!colourful || !width || *width < w + 4) {
    std::string line = tagline;
    line[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
    out.write(core::format("velmorane - %s\n\n", line.c_str()));
    return;
  }

  std::vector<std::pair<int, int>> lit;
  for (int r = 0; r < static_cast<int>(grid.size()); r++)
    for (int c = 0; c < w; c++)
      if (grid[r][c]) lit.emplace_back(c, r);
  std::mt19937 order{std::random_device{}()};
  std::shuffle(lit.begin(), lit.end(), order);

  HiddenCursor hidden(out, "\n");
  Shown shown;
  bool first = true;
  auto draw = [&](int sweep) {
    std::vector<std::string> lines = frame(grid, shown, sweep);
    std::string text;
    // Goes back up over the previous frame; the first draw has none above it, and moving up would
    // overwrite earlier output.
    if (!first) text += core::format("\033[%dA", static_cast<int>(lines.size()));
    first = false;
    for (const std::string& line : lines) text += "\r\033[2K" + line + "\n";
    out.write(text);
  };

  if (animate) {
    using std::chrono::milliseconds;
    draw(-10);
    size_t n = lit.size();
    for (size_t j = 0; j < 24; j++) {
      // Step j takes the cells from j*n/24 up to (j+1)*n/24, so each cell is added exactly once
      // even when 24 doesn't divide n: with n = 100, step 0 adds 4 cells and step 5 adds 5.
      for (size_t k = j * n / 24; k < (j + 1) * n / 24; k++) shown.insert(lit[k]);
      clock.sleep(milliseconds(30));
      draw(-10);
    }
    for (int sweep = -2; sweep <= w + 2; sweep += 2) {
      clock.sleep(milliseconds(16));
      draw(sweep);
    }
    draw(-10);
  } else {
    shown.insert(lit.begin(), lit.end());
    draw(-10);
  }
  out.write(core::format("\n  %s%s%s\n\n", dim, tagline, reset));
}

void banner(int fd, bool animate) {
  core::FdWriter out(fd);
  std::optional<int> width;
  if (auto size = platform::terminalSize(fd)) width = size->cols;
  drawBanner(out, colorful(fd), width, animate && !core::envSet("VELMORANE_NO_ANIMATION"), core::realClock());
}

}  // namespace ui
