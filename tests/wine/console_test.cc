// The Windows build at a terminal: Wine's console in a tmux pane, typed at
// and read back as a user would, against the local service on this side.
// Wine starts slowly, so each test walks through many checks in one run.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "harness.h"
#include "pane.h"
#include "wine.h"

namespace {

using e2e::Pane;

TEST(WineConsole, ShellTakesKeysAsATerminalSendsThem) {
  auto a = e2e::signedIn();
  std::string name = "wsh-" + e2e::randomHex(4);
  e2e::create(a, name);
  e2e::Env env = e2e::envWith(a.state);
  Pane p(e2e::setting("VELMORANE_WINE"), e2e::exe(), {"run", name}, env);
  std::string prompt = ":~$";
  ASSERT_TRUE(p.waitFor(prompt)) << p.screen();

  // Letters and Enter; the terminal's size as the pane has it. (Wine's
  // console keeps escape sequences as text in its cells, so the shell's
  // bracketed-paste switch may leave its tail behind the first line of
  // output: lines are matched from their start.)
  p.line("echo uvw; stty size");
  ASSERT_TRUE(p.waitFor("\n30 100\n")) << p.screen();
  EXPECT_NE(p.screen().find("\nuvw"), std::string::npos) << p.screen();
  // Up recalls the line (the console reports arrows only as key records);
  // Backspace and Left edit it.
  p.keys({"Up"});
  for (int i = 0; i < 12; ++i) p.keys({"BSpace"});
  p.type("z");
  p.keys({"Left", "Left"});
  p.line("Q");
  ASSERT_TRUE(p.waitFor("\nuQvz")) << p.screen();
  // Tab completes.
  p.type("ech");
  p.keys({"Tab"});
  p.line(" tab$((1+1))");
  ASSERT_TRUE(p.waitFor("\ntab2")) << p.screen();
  // Ctrl-C ends the command inside, not this program.
  p.line("sleep 30; echo not-interrupted");
  ASSERT_TRUE(p.waitFor("sleep 30; echo not-interrupted\n")) << p.screen();
  p.keys({"C-c"});
  p.line("echo alive-$((2+3))");
  ASSERT_TRUE(p.waitFor("\nalive-5")) << p.screen();
  EXPECT_EQ(p.screen().find("\nnot-interrupted"), std::string::npos) << p.screen();
  // Ctrl-D ends the input of a command inside.
  p.line("cat > /tmp/d.txt");
  p.type("one line");
  p.keys({"Enter", "C-d"});
  p.line("wc -l < /tmp/d.txt");
  ASSERT_TRUE(p.waitFor("\n1")) << p.screen();
  // A full-screen program: Esc leaves vi's insert mode.
  p.line("vi /tmp/v.txt");
  ASSERT_TRUE(p.waitFor("\n~\n~\n~\n")) << p.screen();
  p.type("ifrom vi");
  ASSERT_TRUE(p.waitFor("-- INSERT --")) << p.screen();
  // Esc alone: a key right behind it would make the two one Alt key. Out
  // of insert mode the cursor steps back onto the last letter (Wine's
  // console may leave the mode's name drawn).
  p.keys({"Escape"});
  ASSERT_TRUE(p.waitFor("1,7 ")) << p.screen();
  p.line(":wq");
  ASSERT_TRUE(p.waitFor("vi /tmp/v.txt\nuser@")) << p.screen();
  p.line("cat /tmp/v.txt");
  ASSERT_TRUE(p.waitFor("\nfrom vi")) << p.screen();

  // The shell's exit code is the program's, and the terminal edits and
  // echoes lines again.
  p.line("exit 3");
  EXPECT_EQ(p.exitCode(), 3) << p.history();
  EXPECT_TRUE(p.waitFor("[mode icanon echo ]")) << p.screen();
  p.line("after");
  EXPECT_TRUE(p.waitFor("after\n[typed after]")) << p.screen();
}

}  // namespace
