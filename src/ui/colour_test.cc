/*
 * Pins the palette, the colour decision and the shimmer band to exact escape sequences. Each test
 * first sets up a console environment, then overrides single variables in inner scopes so that one
 * case does not leak into the next. A pseudo-terminal stands for a colourful stream and a pipe for
 * a redirected one.
 */
#include "ui/colour.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "ui/shimmer.h"
#include "ui/terminal_fixture.h"

namespace ui {
namespace {

using testing::ConsoleEnv;
using testing::Pty;
using testing::ScopedEnv;

TEST(Fg, PaletteInBothColourModes) {
  ConsoleEnv env;
  EXPECT_EQ(fg(2, 4, false), "\033[38;5;69m");
  EXPECT_EQ(fg(0, 4, false), "\033[38;5;147m");
  EXPECT_EQ(fg(53, 54, false), "\033[38;5;63m");
  EXPECT_EQ(fg(0, 1, true), "\033[38;5;189m");
  // A bright request ignores the position, so different arguments must give the same highlight.
  EXPECT_EQ(fg(3, 4, true), fg(0, 1, true));
  // The last value shows that COLORTERM is searched for the word, not compared whole.
  for (const char* value : {"truecolor", "24bit", "x-truecolor-y"}) {
    ScopedEnv ct("COLORTERM", value);
    EXPECT_EQ(fg(2, 4, false), "\033[38;2;79;114;255m") << value;
    EXPECT_EQ(fg(1, 4, false), "\033[38;2;125;151;255m") << value;
    EXPECT_EQ(fg(0, 1, true), "\033[38;2;243;246;255m") << value;
  }
  ScopedEnv ct("COLORTERM", "yes");
  EXPECT_EQ(fg(2, 4, false), "\033[38;5;69m");
}

TEST(Fg, StopsSplitTheSpanIntoQuarters) {
  ConsoleEnv env;
  // Width 54: columns 0-13 stop 0, 14-26 stop 1, 27-40 stop 2, 41-53 stop 3.
  EXPECT_EQ(fg(13, 54, false), fg(0, 4, false));
  // The edges follow from integer division: 13 * 4 / 54 is 0 and 14 * 4 / 54 is 1, just as 26
  // gives 104 / 54 = 1 and 27 gives 108 / 54 = 2.
  EXPECT_EQ(fg(14, 54, false), fg(1, 4, false));
  EXPECT_EQ(fg(26, 54, false), fg(1, 4, false));
  EXPECT_EQ(fg(27, 54, false), fg(2, 4, false));
  EXPECT_EQ(fg(40, 54, false), fg(2, 4, false));
  EXPECT_EQ(fg(41, 54, false), fg(3, 4, false));
}

TEST(Colorful, OnlyConsolesWithoutNoColorOrDumbTerm) {
  ConsoleEnv env;
  Pty pty;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_TRUE(colorful(pty.slave));
  EXPECT_FALSE(colorful(fds[1]));
  EXPECT_FALSE(colorful(-1));
  {
    // An empty NO_COLOR counts as unset.
    ScopedEnv empty("NO_COLOR", "");
    EXPECT_TRUE(colorful(pty.slave));
  }
  {
    ScopedEnv set("NO_COLOR", "1");
    EXPECT_FALSE(colorful(pty.slave));
  }
  {
    ScopedEnv dumb("TERM", "dumb");
    EXPECT_FALSE(colorful(pty.slave));
  }
  {
    // TERM is compared whole, unlike COLORTERM, so a longer name that starts with "dumb" keeps its
    // colour.
    ScopedEnv dumbish("TERM", "dumb-ish");
    EXPECT_TRUE(colorful(pty.slave));
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(TickAndIndent, ColouredAndIndentedOnlyOnAColourfulStream) {
  ConsoleEnv env;
  Pty pty;
  // Covers an empty line, a line of spaces only, which gets no extra indent, and a last line
  // without a newline.
  const std::string text = "a\n\nb\n  \nlast";
  EXPECT_EQ(tick(pty.slave), "\033[38;5;69m✓\033[0m");
  EXPECT_EQ(indent(pty.slave, text), "  a\n\n  b\n  \n  last");
  EXPECT_EQ(indent(pty.slave, ""), "");

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_EQ(tick(fds[1]), "✓");
  EXPECT_EQ(indent(fds[1], text), text);
  // The same terminal turns plain here, which shows that the decision is not remembered from the
  // calls above.
  ScopedEnv noColor("NO_COLOR", "1");
  EXPECT_EQ(tick(pty.slave), "✓");
  EXPECT_EQ(indent(pty.slave, text), text);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(ShimmerText, BandRunsAcrossAndRepeats) {
  ConsoleEnv env;
  const std::string hi = fg(0, 1, true), trail = fg(0, 4, false), rest = fg(1, 4, false);
  EXPECT_EQ(shimmerText("", 0), "");
  EXPECT_EQ(shimmerText("", 5), "");
  // At phase p the highlight covers columns p - 1 and p, and the trail the two columns before
  // them. At phase 3 that puts the highlight on "c" and the trail on "a" and "b".
  struct Case {
    int phase;
    std::string want;
  } cases[] = {
      {0, hi + "a" + rest + "b" + rest + "c"},
      {1, hi + "a" + hi + "b" + rest + "c"},
      {2, trail + "a" + hi + "b" + hi + "c"},
      {3, trail + "a" + trail + "b" + hi + "c"},
      {4, rest + "a" + trail + "b" + trail + "c"},
      {5, rest + "a" + rest + "b" + trail + "c"},
      {6, rest + "a" + rest + "b" + rest + "c"},
      {10, rest + "a" + rest + "b" + rest + "c"},
      {11, hi + "a" + rest + "b" + rest + "c"},  // 3 + 8 phases make a cycle
      {12, hi + "a" + hi + "b" + rest + "c"},
  };
  for (const Case& c : cases) EXPECT_EQ(shimmerText("abc", c.phase), c.want) << c.phase;
  // Characters, not bytes: the band covers "é" as one.
  EXPECT_EQ(shimmerText("éx", 1), hi + "é" + hi + "x");
}

}  // namespace
}  // namespace ui
