// The home menu on a real terminal against the local service: what it
// offers signed out and signed in, going back from a prompt, the computers
// screen, and leaving with Ctrl-C.
#include <gtest/gtest.h>

#include <random>

#include "fixtures.h"
#include "harness.h"

namespace {

using e2e::Pty;
using e2e::velmorane;
using nlohmann::json;

std::string uniqueName(const std::string& base) {
  static std::mt19937 rng{std::random_device{}()};
  return base + "-" + std::to_string(rng() % 100000);
}

// The menu needs colour: a console with a 256-colour terminal.
e2e::Env colour(e2e::Env env) {
  env.erase("NO_COLOR");
  env["TERM"] = "xterm-256color";
  env["VELMORANE_NO_ANIMATION"] = "1";
  return env;
}

const std::string arrow = "\033[38;5;69m›\033[0m ";
const std::string down = "\033[B";
// The end of the home menu's key hint (screens that go back add "Esc back").
const std::string mainHint = "Enter choose\033[0m";

// Keys typed while a menu or prompt still reads would be its to take, so the
// first command waits for the remote shell to show itself.
bool shellReady(Pty& pty) {
  if (!pty.waitFor("\033[?2004h")) return false;
  pty.send("echo READY-$((40+2))\r");
  return pty.waitFor("READY-42");
}

// The count of times text has appeared so far.
size_t seen(const Pty& pty, const std::string& text) {
  size_t n = 0;
  for (size_t at = pty.output().find(text); at != std::string::npos; at = pty.output().find(text, at + 1)) n++;
  return n;
}

// Reads on until text has appeared more than n times (or the guard runs out).
bool seenMore(Pty& pty, const std::string& text, size_t n) {
  for (int i = 0; i < 200 && seen(pty, text) <= n; i++) pty.waitFor("\x01never\x01", std::chrono::milliseconds(100));
  return seen(pty, text) > n;
}

TEST(Home, WithoutAConsoleOrColourTheUsageText) {
  auto env = e2e::Cloud::shared().env();
  auto piped = velmorane({}, colour(env));
  EXPECT_EQ(piped.code, 2);
  EXPECT_NE(piped.out.find("velmorane run <name> [-- cmd]"), std::string::npos) << piped.out;

  auto noColour = colour(env);
  noColour["NO_COLOR"] = "1";
  Pty pty({}, noColour);
  EXPECT_EQ(pty.wait(), 2);
  EXPECT_EQ(pty.output().find("Just get started"), std::string::npos);
}

TEST(Home, SignedOutJustGetStartedIsChosenAndLandsInANewComputer) {
  auto env = colour(e2e::Cloud::shared().env());
  Pty pty({}, env);
  ASSERT_TRUE(pty.waitFor(arrow + "Just get started: run your first computer")) << pty.output();
  EXPECT_NE(pty.output().find("Sign in or sign up"), std::string::npos);
  std::string name = uniqueName("first");
  pty.send("\r");
  ASSERT_TRUE(pty.waitFor("Name your new computer")) << pty.output();
  pty.send(name + "\r");
  ASSERT_TRUE(shellReady(pty)) << pty.output();
  pty.send("exit 3\r");
  EXPECT_EQ(pty.wait(), 3);
  EXPECT_TRUE(pty.echoOn());
}

TEST(Home, SignedInOpenLastComesFirstAndEscInThePromptComesBack) {
  auto account = e2e::signedIn();
  std::string name = uniqueName("last");
  e2e::create(account, name);
  json st = account.state;
  st["last"] = name;
  auto env = colour(e2e::envWith(st));

  Pty pty({}, env);
  ASSERT_TRUE(pty.waitFor(arrow + "Open " + name)) << pty.output();
  for (const char* label : {"Run a new computer", "Use Instant (opt-in CPU + VM billing)", "Your computers",
                            "Usage and credit", "Account"})
    EXPECT_NE(pty.output().find(label), std::string::npos) << label;

  // Esc in the name prompt: the menu again, the cursor where it was left.
  pty.send(down + "\r");
  ASSERT_TRUE(pty.waitFor("Name your new computer")) << pty.output();
  size_t clears = seen(pty, "\033[H\033[2J");
  size_t before = seen(pty, arrow + "Run a new computer");
  pty.send("\033");
  ASSERT_TRUE(seenMore(pty, "\033[H\033[2J", clears)) << pty.output();
  EXPECT_TRUE(seenMore(pty, arrow + "Run a new computer", before)) << "selection kept on the chosen entry";

  // Open NAME reaches the computer's shell.
  pty.send("1");
  ASSERT_TRUE(shellReady(pty)) << pty.output();
  pty.send("hostname\r");
  ASSERT_TRUE(pty.waitFor(name + "\r\n")) << pty.output();
  pty.send("exit\r");
  EXPECT_EQ(pty.wait(), 0);
}

TEST(Home, TheComputersScreenOpensAComputerAndCtrlCLeavesWith130) {
  auto account = e2e::signedIn();
  auto env = colour(e2e::envWith(account.state));
  {
    // None yet: Ctrl-C there brings the menu back; Ctrl-C on the menu ends it.
    Pty pty({}, env);
    ASSERT_TRUE(pty.waitFor("Your computers")) << pty.output();
    pty.send("3");
    ASSERT_TRUE(pty.waitFor("No computers yet.")) << pty.output();
    ASSERT_TRUE(pty.waitFor("Esc back")) << pty.output();  // the screen's menu reads keys now
    size_t menus = seen(pty, mainHint);
    pty.send("\003");
    ASSERT_TRUE(seenMore(pty, mainHint, menus)) << pty.output();
    pty.send("\003");
    EXPECT_EQ(pty.wait(), 130);
    EXPECT_TRUE(pty.echoOn());
  }

  std::string name = uniqueName("listed");
  e2e::create(account, name);
  Pty pty({}, env);
  ASSERT_TRUE(pty.waitFor("Your computers")) << pty.output();
  pty.send("3");
  ASSERT_TRUE(pty.waitFor("YOUR COMPUTERS")) << pty.output();
  ASSERT_TRUE(pty.waitFor("● " + name + "   running   ")) << pty.output();
  pty.send("\r");
  ASSERT_TRUE(shellReady(pty)) << pty.output();
  pty.send("exit 5\r");
  EXPECT_EQ(pty.wait(), 5);
  EXPECT_TRUE(pty.echoOn());
}

TEST(Home, TheUsageScreenComesBackToTheMenu) {
  auto account = e2e::signedIn();
  auto env = colour(e2e::envWith(account.state));
  Pty pty({}, env);
  ASSERT_TRUE(pty.waitFor("Usage and credit")) << pty.output();
  size_t menus = seen(pty, mainHint);
  pty.send("4");
  ASSERT_TRUE(pty.waitFor("30 days ago")) << pty.output();
  ASSERT_TRUE(pty.waitFor("Open billing in the browser")) << pty.output();
  ASSERT_TRUE(pty.waitFor("Esc back")) << pty.output();
  size_t chosen = seen(pty, arrow + "Usage and credit");
  pty.send("\r");  // Back
  ASSERT_TRUE(seenMore(pty, mainHint, menus)) << pty.output();
  EXPECT_TRUE(seenMore(pty, arrow + "Usage and credit", chosen)) << "the cursor stays on the chosen entry";
  pty.send("\003");
  EXPECT_EQ(pty.wait(), 130);
  EXPECT_TRUE(pty.echoOn());
}

}  // namespace

namespace {

TEST(Intro, AnimatesOnAWideConsoleAndPrintsTheMessageOnANarrowOne) {
  auto env = colour(e2e::Cloud::shared().env());
  env.erase("VELMORANE_NO_ANIMATION");
  std::string version = velmorane({"version"}, env).out;  // "velmorane X\n"
  version = version.substr(10, version.size() - 11);

  Pty wide({"intro"}, env, 100, 30);
  EXPECT_EQ(wide.wait(), 0);
  EXPECT_NE(wide.output().find("\033[?25l"), std::string::npos);
  EXPECT_NE(wide.output().find("\033[11A"), std::string::npos) << "frames drawn over each other";
  EXPECT_NE(wide.output().find("Velmorane " + version + " is installed."), std::string::npos) << wide.output();
  EXPECT_EQ(wide.output().rfind("\033[?25h"), wide.output().size() - 6) << "the cursor is shown at the end";

  Pty narrow({"intro"}, env, 40, 30);
  EXPECT_EQ(narrow.wait(), 0);
  EXPECT_EQ(narrow.output(), "\r\nVelmorane " + version + " is installed. Run `velmorane` to get started.\r\n");
}

// On a narrow terminal a label longer than a line would wrap, and the
// redraw's fixed cursor-up would then climb too few lines and garble the
// screen: every line of the menu stays within the width.
TEST(Home, LabelsCutToANarrowTerminal) {
  const int cols = 40;
  Pty pty({}, colour(e2e::Cloud::shared().env()), cols, 30);
  ASSERT_TRUE(pty.waitFor(mainHint.substr(0, 5))) << pty.output();
  ASSERT_TRUE(pty.waitFor("Just get started")) << pty.output();
  pty.send(down);  // a redraw, over the lines drawn first
  ASSERT_TRUE(seenMore(pty, "Sign in or sign up", 1)) << pty.output();
  pty.send("\x03");
  EXPECT_EQ(pty.wait(), 130);
  // The menu's lines, from the first entry on, without their colours.
  std::string menu = pty.output().substr(pty.output().find("Sign in or sign up"));
  std::string plain;
  for (size_t i = 0; i < menu.size(); ++i) {
    if (menu[i] == '\033' && i + 1 < menu.size() && menu[i + 1] == '[') {
      i += 2;
      while (i < menu.size() && !(menu[i] >= 0x40 && menu[i] <= 0x7e)) ++i;
      continue;
    }
    plain += menu[i];
  }
  // Each stretch between line ends and carriage returns is drawn from the
  // first column.
  size_t start = 0;
  for (size_t end; (end = plain.find_first_of("\r\n", start)) != std::string::npos; start = end + 1) {
    std::string line = plain.substr(start, end - start);
    size_t width = 0;
    for (unsigned char c : line)
      if ((c & 0xc0) != 0x80) ++width;
    EXPECT_LT(width, static_cast<size_t>(cols)) << "[" << line << "]";
  }
  EXPECT_NE(plain.find("Just get started: run your first c…"), std::string::npos) << plain;
}

}  // namespace
