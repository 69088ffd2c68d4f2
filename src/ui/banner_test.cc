/*
 * Compares the banner's output byte for byte, as written to a string, a pipe and a
 * pseudo-terminal, and the waits between frames as a clock recorded them. The expected final logo
 * is built with the same pixels and frame functions that the drawing uses, so these tests pin down
 * the order of output, the timing and the cursor control, not the shapes of the letters.
 */
#include "ui/banner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "ui/colour.h"
#include "ui/letters.h"
#include "ui/terminal_fixture.h"

namespace ui {
namespace {

using testing::ConsoleEnv;
using testing::Pty;
using testing::RecordingClock;
using testing::ScopedEnv;

const std::string plain = "velmorane - real Linux computers for you and your agents.\n\n";
const std::string tagline = "\n  \033[2mReal Linux computers for you and your agents.\033[0m\n\n";

size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
  return n;
}

// The finished logo as a single draw.
std::string finished() {
  Grid grid = pixels("VELMORANE");
  Shown all;
  // The word's grid is 6 rows by 54 columns; frame turns it into three lines of text.
  for (int r = 0; r < 6; r++)
    for (int c = 0; c < 54; c++)
      if (grid[r][c]) all.insert({c, r});
  std::string text;
  for (const auto& line : frame(grid, all, -10)) text += "\r\033[2K" + line + "\n";
  return text;
}

TEST(Banner, PlainLineWithoutColourOrRoom) {
  ConsoleEnv env;
  RecordingClock clock;
  // 57 is one column short: the logo needs the grid's 54 plus 4. At 58 it is drawn, as the static
  // test shows.
  struct Case {
    bool colourful;
    std::optional<int> width;
  } cases[] = {{false, 200}, {true, std::nullopt}, {true, 57}, {true, 0}};
  for (const Case& c : cases) {
    core::StringWriter out;
    drawBanner(out, c.colourful, c.width, true, clock);
    EXPECT_EQ(out.out, plain);
  }
  EXPECT_TRUE(clock.sleeps.empty());
}

TEST(Banner, PlainLineToAPipeAndToANarrowConsole) {
  ConsoleEnv env;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The line is short enough for the pipe's buffer, so it can be written in full before anything
  // reads it.
  banner(fds[1], true);
  ::close(fds[1]);
  EXPECT_EQ(testing::readAll(fds[0]), plain);
  ::close(fds[0]);

  Pty narrow(57, 24);
  banner(narrow.slave, true);
  ASSERT_TRUE(narrow.waitFor("\n\n"));
  EXPECT_EQ(narrow.output(), plain);
}

TEST(Banner, StaticDrawWhenAnimationIsOff) {
  ConsoleEnv env;
  ScopedEnv off("VELMORANE_NO_ANIMATION", "1");
  Pty pty(58, 24);
  banner(pty.slave, true);
  const std::string want = "\n\033[?25l" + finished() + tagline + "\033[?25h";
  // Showing the cursor again is the last thing written, so once that has arrived the output is
  // complete.
  ASSERT_TRUE(pty.waitFor("\033[?25h"));
  EXPECT_EQ(pty.output(), want);

  core::StringWriter out;
  RecordingClock clock;
  drawBanner(out, true, 80, false, clock);
  EXPECT_EQ(out.out, want);
  EXPECT_TRUE(clock.sleeps.empty());
}

TEST(Banner, AnimationRevealsThenSweeps) {
  ConsoleEnv env;
  core::StringWriter out;
  RecordingClock clock;
  drawBanner(out, true, 80, true, clock);
  const std::string& text = out.out;

  // 24 reveal steps of 30 ms, then the sweep from -2 to 56 by twos, which is 30 frames of 16 ms.
  std::vector<long> want(24, 30);
  want.insert(want.end(), 30, 16);
  EXPECT_EQ(clock.sleeps, want);

  // 1 blank draw + 24 reveal steps + 30 sweep frames + 1 last draw; every
  // draw after the first moves up over the three lines.
  EXPECT_EQ(count(text, "\033[3A"), 55u);
  EXPECT_EQ(count(text, "\r\033[2K"), 56u * 3);
  const std::string blank = "\r\033[2K" + std::string(56, ' ') + "\n";
  EXPECT_EQ(text.rfind("\n\033[?25l" + blank + blank + blank, 0), 0u);
  const std::string end = "\033[3A" + finished() + tagline + "\033[?25h";
  // Without this, a text shorter than end would make the unsigned subtraction below wrap around.
  ASSERT_GE(text.size(), end.size());
  EXPECT_EQ(text.substr(text.size() - end.size()), end);
  // The sweep shows the highlight.
  EXPECT_NE(text.find(fg(0, 1, true)), std::string::npos);
  EXPECT_EQ(count(text, "\033[?25h"), 1u);
}

TEST(Banner, RevealOrderIsFreshEachRun) {
  ConsoleEnv env;
  RecordingClock clock;
  core::StringWriter a, b;
  drawBanner(a, true, 80, true, clock);
  drawBanner(b, true, 80, true, clock);
  // The first reveal step shows a dozen of about 160 cells: two runs
  // matching by chance is beyond unlikely.
  auto firstStep = [](const std::string& text) {
    // The blank draw doesn't move up, so the first move up begins the frame of the first reveal
    // step.
    size_t at = text.find("\033[3A");
    return text.substr(at, text.find("\033[3A", at + 1) - at);
  };
  EXPECT_NE(firstStep(a.out), firstStep(b.out));
}

}  // namespace
}  // namespace ui
