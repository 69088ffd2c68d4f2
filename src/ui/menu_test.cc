/*
 * Tests choose from both sides: the position it returns for given keys, and the exact bytes it
 * writes. Most tests feed it from a pipe filled beforehand, so all keys arrive as one batch and
 * the end of input follows. The last two run it on a pseudo-terminal in a second thread, where the
 * test types a key and waits for the redraw, and can check raw mode as well.
 */
#include "ui/menu.h"

#include <future>
#include <gtest/gtest.h>
#include <unistd.h>

#include "ui/terminal_fixture.h"

namespace ui {
namespace {

using testing::ConsoleEnv;
using testing::Pty;

// What one run of the menu gave: its result and everything it wrote.
struct Ran {
  int result;
  std::string out;
};

// Runs the menu over a pipe holding keys: one batch, then end of input.
Ran chooseWith(const std::vector<std::string>& labels, int start, bool back, const std::string& keys) {
  int fds[2];
  // Aborts because the ASSERT macros work only in functions that return void.
  if (::pipe(fds) != 0) std::abort();
  // Nothing reads the pipe yet, so the keys must fit into its buffer or this write would block.
  core::writeAll(fds[1], keys);
  ::close(fds[1]);
  core::StringWriter out;
  int result = choose(Console{fds[0], &out}, labels, start, back);
  ::close(fds[0]);
  return {result, out.out};
}

const std::string up = "\033[A", down = "\033[B";

TEST(Choose, KeysTable) {
  ConsoleEnv env;
  const std::vector<std::string> three = {"one", "two", "three"};
  struct Case {
    const char* name;
    int start;
    bool back;
    std::string keys;
    int want;
  } cases[] = {
      {"enter takes the start", 1, false, "\r", 1},
      {"up from the first wraps to the last", 0, false, up + "\r", 2},
      {"down from the last wraps to the first", 2, false, down + "\r", 0},
      {"ss3 arrows", 0, false, "\033OB\033OB\n", 2},
      {"k and j move", 1, false, "kkj\r", 0},
      {"capital K and J do not", 1, false, "KJ\r", 1},
      {"a digit chooses at once", 0, false, "3" + up + "\r", 2},
      {"digits past the end and zero do nothing", 0, false, "40\r", 0},
      {"esc without back is ignored", 0, false, "\033\r", 0},
      {"esc with back", 0, true, "\033\r", chooseBack},
      {"ctrl-c", 0, true, down + "\x03", chooseQuit},
      {"ctrl-d", 0, false, "\x04\r", chooseQuit},
      {"end of input", 0, false, down + up, chooseQuit},
      {"nothing at all", 0, false, "", chooseQuit},
      {"ctrl+up and other keys ignored", 1, false, "\033[1;5Ax \x7f\r", 1},
  };
  // Only results are compared here. With three labels, "4" would be position 3, which is past the
  // end, and "0" lies below the first digit, so Enter still takes the start.
  for (const Case& c : cases) EXPECT_EQ(chooseWith(three, c.start, c.back, c.keys).result, c.want) << c.name;
}

const std::string selectedOne = "\r\033[2K  \033[38;5;69m›\033[0m One\r\n";
const std::string selectedTwo = "\r\033[2K  \033[38;5;69m›\033[0m Two\r\n";
const std::string plainOne = "\r\033[2K    \033[2mOne\033[0m\r\n";
const std::string plainTwo = "\r\033[2K    \033[2mTwo\033[0m\r\n";
// The first part clears the blank line above the hint. No newline follows the hint, so the cursor
// stays on its line, which is why redraws below go up by three for two entries.
const std::string hint = "\r\033[2K\r\n\r\033[2K  \033[2m↑↓ move · Enter choose\033[0m";
const std::string hintBack = "\r\033[2K\r\n\r\033[2K  \033[2m↑↓ move · Enter choose · Esc back\033[0m";

TEST(Choose, DrawsExactlyOverAPipe) {
  ConsoleEnv env;
  // Without a console there is no raw mode and no cursor hiding, but the
  // menu still runs; the batch is handled before any redraw.
  Ran enter = chooseWith({"One", "Two"}, 0, false, down + "\r");
  // Down and Enter came in one batch, so the result is the second entry although the only picture
  // drawn still marks the first.
  EXPECT_EQ(enter.result, 1);
  EXPECT_EQ(enter.out, selectedOne + plainTwo + hint + "\r\n");

  Ran digit = chooseWith({"One", "Two"}, 0, true, "2");
  EXPECT_EQ(digit.result, 1);
  // A digit redraws before it returns, so here the marker does move to the second entry.
  EXPECT_EQ(digit.out, selectedOne + plainTwo + hintBack + "\033[3A" + plainOne + selectedTwo + hintBack + "\r\n");

  // A batch that decides nothing is followed by a redraw, changed or not.
  Ran ignored = chooseWith({"One", "Two"}, 1, false, "x");
  // The "x" is ignored, and the next read finds the end of input, which quits.
  EXPECT_EQ(ignored.result, chooseQuit);
  EXPECT_EQ(ignored.out, plainOne + selectedTwo + hint + "\033[3A" + plainOne + selectedTwo + hint + "\r\n");
}

TEST(Choose, LinesCutShortOfTheScreensLastColumn) {
  ConsoleEnv env;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  core::writeAll(fds[1], "\r");
  ::close(fds[1]);
  core::StringWriter out;
  // This label carries its own escape sequences, which take no columns and must not be counted in
  // the cut.
  const std::string free = "Just get started: run your first computer \033[2m(free, no sign-up)\033[0m";
  EXPECT_EQ(choose(Console{fds[0], &out, 24}, {"Sign in or sign up", free}, 1, true), 1);
  ::close(fds[0]);
  // 24 columns: 4 for the marker, 19 for the label, the last left empty.
  EXPECT_EQ(out.out, "\r\033[2K    \033[2mSign in or sign up\033[0m\r\n"
                     "\r\033[2K  \033[38;5;69m›\033[0m Just get started: …\033[0m\r\n"
                     "\r\033[2K\r\n\r\033[2K  \033[2m↑↓ move · Enter choo…\033[0m\r\n");
}

TEST(Choose, OnAConsoleInRawModeBatchByBatch) {
  ConsoleEnv env;
  Pty pty;
  core::FdWriter out(pty.slave);
  // The menu blocks while it waits for keys, so it runs in its own thread and this one types.
  auto result = std::async(std::launch::async, [&] { return choose(Console{pty.slave, &out}, {"One", "Two"}, 0, true); });

  // Holds all output expected so far and grows with every step. It starts with the hidden cursor
  // that raw mode brings on a console.
  std::string want = "\033[?25l" + selectedOne + plainTwo + hintBack;
  ASSERT_TRUE(pty.waitFor(want));
  EXPECT_TRUE(pty.rawMode());
  pty.type(down);
  want += "\033[3A" + plainOne + selectedTwo + hintBack;
  // Waiting for each redraw before typing again keeps the keys in separate batches; typed
  // together, they could share one redraw.
  ASSERT_TRUE(pty.waitFor(want));
  pty.type("j");  // wraps to the first
  want += "\033[3A" + selectedOne + plainTwo + hintBack;
  ASSERT_TRUE(pty.waitFor(want));
  pty.type("\x03");  // Ctrl-C arrives as a byte, not a signal

  EXPECT_EQ(result.get(), chooseQuit);
  // The newline comes from closing the menu, the shown cursor from restoring the console.
  want += "\r\n\033[?25h";
  ASSERT_TRUE(pty.waitFor(want));
  EXPECT_EQ(pty.output(), want);
  EXPECT_FALSE(pty.rawMode());
}

TEST(Choose, EscGoesBackOnAConsole) {
  ConsoleEnv env;
  Pty pty;
  core::FdWriter out(pty.slave);
  auto result = std::async(std::launch::async, [&] { return choose(Console{pty.slave, &out}, {"One"}, 0, true); });
  ASSERT_TRUE(pty.waitFor("Esc back"));
  // The same byte also begins the arrow keys' sequences, so this checks that it counts as Esc when
  // nothing follows.
  pty.type("\033");
  EXPECT_EQ(result.get(), chooseBack);
  EXPECT_FALSE(pty.rawMode());
}

}  // namespace
}  // namespace ui
