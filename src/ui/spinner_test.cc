/*
 * Runs the spinner and the step list against a pseudo-terminal or a pipe and compares the exact
 * bytes they write. Each test first builds a ConsoleEnv, so the colours don't depend on the shell
 * that runs the tests. A Pty gathers output on its own thread, which can lag behind the writer, so
 * a test waits for a late marker with waitFor before it reads output().
 */
#include "ui/spinner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "ui/colour.h"
#include "ui/shimmer.h"
#include "ui/steps.h"
#include "ui/terminal_fixture.h"

namespace ui {
namespace {

using testing::ConsoleEnv;
using testing::Pty;
using testing::RecordingClock;
using testing::ScopedEnv;

TEST(SpinnerFrame, SquareRunsWithAFadingTail) {
  ConsoleEnv env;
  // hi is the bright head, s0 to s3 the tail from nearest to farthest, off an unlit square.
  const std::string hi = "\033[38;5;189m", s0 = "\033[38;5;147m", s1 = "\033[38;5;111m", s2 = "\033[38;5;69m",
                    s3 = "\033[38;5;63m", off = "\033[38;5;238m", sq = "■";
  auto line = [](const std::string& cells, const std::string& text) {
    return "\r\033[2K  " + cells + "\033[0m  " + text + "\033[0m";
  };
  EXPECT_EQ(spinnerFrame(0, "ok"), line(hi + sq + off + sq + off + sq + off + sq + off + sq + off + sq, hi + "o" + s1 + "k"));
  // The head is in the last cell, index 5, with the tail on cells 4 down to 1.
  EXPECT_EQ(spinnerFrame(5, "ok"), line(off + sq + s3 + sq + s2 + sq + s1 + sq + s0 + sq + hi + sq, s1 + "o" + s1 + "k"));
  // The last four frames of a cycle show only the tail leaving the row.
  EXPECT_EQ(spinnerFrame(7, "ok"), line(off + sq + off + sq + off + sq + s3 + sq + s2 + sq + s1 + sq, s1 + "o" + s1 + "k"));
  // Six head positions and four tail frames make a cycle of ten. The empty message leaves the
  // shimmer out of the comparison.
  EXPECT_EQ(spinnerFrame(10, ""), spinnerFrame(0, ""));
}

TEST(Spinner, StoppedAtOnceStillDrawsAFrameThenCleansUp) {
  ConsoleEnv env;
  Pty pty;
  Spinner spinner = spinOn(pty.slave, false, "Creating my-agent");
  spinner.stop();
  spinner.stop();  // a second stop is harmless
  // Showing the cursor is the last thing written, so its arrival means the output is complete.
  ASSERT_TRUE(pty.waitFor("\033[?25h"));
  std::string out = pty.output();
  const std::string first = "\033[?25l" + spinnerFrame(0, "Creating my-agent");
  EXPECT_EQ(out.rfind(first, 0), 0u) << out;
  const std::string end = "\r\033[2K\033[?25h";
  EXPECT_EQ(out.substr(out.size() - end.size()), end);
}

TEST(Spinner, FramesRunUntilStopped) {
  ConsoleEnv env;
  Pty pty;
  {
    Spinner spinner = spinOn(pty.slave, false, "Waking");
    // The second frame shows the square one cell in, with its tail behind.
    ASSERT_TRUE(pty.waitFor(spinnerFrame(1, "Waking")));
  }  // leaving the scope stops it
  ASSERT_TRUE(pty.waitFor("\033[?25h"));
  std::string out = pty.output();
  // The frames follow each other with nothing between them, and the cursor is hidden before the
  // first.
  EXPECT_EQ(out.rfind("\033[?25l" + spinnerFrame(0, "Waking") + spinnerFrame(1, "Waking"), 0), 0u);
  const std::string end = "\r\033[2K\033[?25h";
  EXPECT_EQ(out.substr(out.size() - end.size()), end);
}

TEST(Spinner, PlainStreamGetsTheMessageOnceAndQuietGetsNothing) {
  ConsoleEnv env;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  spinOn(fds[1], false, "Creating my-agent").stop();
  spinOn(fds[1], true, "quiet").stop();
  {
    Pty pty;
    // Overrides the unset value from ConsoleEnv until this block ends; even a terminal then gets
    // the plain form.
    ScopedEnv noColor("NO_COLOR", "1");
    spinOn(pty.slave, false, "no colour").stop();
    ASSERT_TRUE(pty.waitFor("\n"));
    EXPECT_EQ(pty.output(), "no colour\n");
  }
  ::close(fds[1]);
  // readAll runs to end of input, so the write end has to be closed first. The single line also
  // shows that the quiet spinner on the same pipe wrote nothing.
  EXPECT_EQ(testing::readAll(fds[0]), "Creating my-agent\n");
  ::close(fds[0]);
}

TEST(Steps, PendingMarkTurnsIntoATick) {
  ConsoleEnv env;
  Pty pty;
  RecordingClock clock;
  stepsOn(pty.slave, false, {"Created", "Started"}, clock);
  const std::string mark = "  " + fg(0, 1, true) + "■\033[0m ";
  const std::string want = mark + "Created\r\033[2K  " + tick(pty.slave) + " Created\n" +  //
                           mark + "Started\r\033[2K  " + tick(pty.slave) + " Started\n";
  ASSERT_TRUE(pty.waitFor("Started\n"));
  EXPECT_EQ(pty.output(), want);
  // Each step waits 45 ms on its pending mark and 25 ms after its tick.
  EXPECT_EQ(clock.sleeps, (std::vector<long>{45, 25, 45, 25}));
}

TEST(Steps, StaticFormsPrintEachLineAtOnce) {
  ConsoleEnv env;
  RecordingClock clock;
  {
    ScopedEnv off("VELMORANE_NO_ANIMATION", "1");
    Pty pty;
    stepsOn(pty.slave, false, {"Created", "Started"}, clock);
    ASSERT_TRUE(pty.waitFor("Started\n"));
    EXPECT_EQ(pty.output(), "  " + tick(pty.slave) + " Created\n  " + tick(pty.slave) + " Started\n");
  }
  {
    ScopedEnv dumb("TERM", "dumb");
    Pty pty;
    stepsOn(pty.slave, false, {"Created"}, clock);
    stepsOn(pty.slave, true, {"quiet"}, clock);
    ASSERT_TRUE(pty.waitFor("Created\n"));
    EXPECT_EQ(pty.output(), "✓ Created\n");
  }
  EXPECT_TRUE(clock.sleeps.empty());
}

}  // namespace
}  // namespace ui
