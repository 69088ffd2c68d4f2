// The Windows build at a terminal: Wine's console in a tmux pane, typed at
// and read back as a user would, against the local service on this side.
// Wine starts slowly, so each test walks through many checks in one run.
#include <iostream>
#include <regex>

#include <gtest/gtest.h>
#include <httplib.h>

#include "browser_stub.h"
#include "fixtures.h"
#include "harness.h"
#include "local_files.h"
#include "pane.h"
#include "wine.h"

namespace {

using e2e::Pane;
using namespace std::chrono_literals;

// The first piece of an escape sequence drawn as text, its introducer or
// a colour's parameters (a console that passes a sequence on whole leaves
// none), or "".
std::string strayEscape(const std::string& text) {
  std::smatch m;
  if (std::regex_search(text, m, std::regex("\x1b|\\[[0-9;?]+[A-Za-z]|[0-9];[0-9;]*m|\\][0-9]+;"))) return m.str();
  return "";
}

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
  // Ctrl-C ends the command inside, not this program. The marker comes
  // from the foreground job itself, so the key can't reach the shell
  // before the job holds the terminal.
  p.line("sh -c 'echo sleeping-$((3*3)); exec sleep 30'; echo not-interrupted");
  ASSERT_TRUE(p.waitFor("\nsleeping-9")) << p.screen();
  // Wine turns Ctrl-C into a console event that is handed back as a key
  // only after a detour: keys typed right behind it can overtake it, so
  // the next line waits for the computer's echo of it.
  p.keys({"C-c"});
  ASSERT_TRUE(p.waitFor("\nsleeping-9\n^C")) << p.screen();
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

  // A cut connection comes back to the same shell, which takes keys again.
  p.line("kept=$((6*7))");
  e2e::Cloud::shared().request("POST", e2e::api("/__test/cut"), {{"name", name}});
  ASSERT_TRUE(p.waitFor("[velmorane] connection lost; reconnecting\u2026")) << p.screen();
  ASSERT_TRUE(p.waitFor("[velmorane] reconnected")) << p.screen();
  p.line("echo same-$kept");
  ASSERT_TRUE(p.waitFor("\nsame-42")) << p.screen();

  // The shell's exit code is the program's, and the terminal edits and
  // echoes lines again.
  p.line("exit 3");
  EXPECT_EQ(p.exitCode(), 3) << p.history();
  EXPECT_TRUE(p.waitFor("[mode icanon echo ]")) << p.screen();
  p.line("after");
  EXPECT_TRUE(p.waitFor("after\n[typed after]")) << p.screen();
  // The card after the shell, without colour (NO_COLOR): a plain frame, the
  // separators two blanks, nothing of an escape sequence drawn.
  std::string card = p.history().substr(p.history().rfind("$ exit 3"));
  EXPECT_NE(card.find("\n  \u2502 velmorane run " + name + "  back in\n"), std::string::npos) << card;
  EXPECT_EQ(strayEscape(card), "") << card;
  EXPECT_EQ(p.colouredHistory().find("\x1b[2m"), std::string::npos) << "nothing dimmed";
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The home menu in colour: the arrows move the selection (Down back to
// the second entry, or Enter would start a sign-in), redrawn in place, Esc
// in the name prompt comes back to the menu in its place, and a new
// computer's spinner and steps each keep to one line.
TEST(WineConsole, HomeMenuTakesArrowsAndRunsANewComputer) {
  e2e::Env env = e2e::Cloud::shared().env();
  env.erase("NO_COLOR");
  env["TERM"] = "xterm-256color";
  env["COLORTERM"] = "truecolor";
  Pane p(e2e::setting("VELMORANE_WINE"), e2e::exe(), {}, env);
  ASSERT_TRUE(p.waitFor("\u203a Just get started")) << p.screen();
  p.keys({"Up"});
  ASSERT_TRUE(p.waitFor("\u203a Sign in or sign up")) << p.screen();
  EXPECT_EQ(count(p.history(), "Sign in or sign up"), 1u) << p.history();
  p.keys({"Down"});
  p.keys({"Enter"});
  ASSERT_TRUE(p.waitFor("Name your new computer")) << p.screen();
  p.keys({"Escape"});
  ASSERT_TRUE(p.waitUntil([&] {
    std::string now = p.screen();
    return now.find("Name your new computer") == std::string::npos && now.find("\u203a Just get started") != std::string::npos;
  })) << p.history();
  EXPECT_EQ(count(p.history(), "Sign in or sign up"), 1u) << p.history();
  p.keys({"Enter"});
  ASSERT_TRUE(p.waitFor("Name your new computer")) << p.screen();
  std::string name = "wmenu-" + e2e::randomHex(4);
  p.line(name);
  ASSERT_TRUE(p.waitFor(":~$")) << p.history();
  std::string run = p.history();
  EXPECT_NE(run.find("\u2713 Linux\n"), std::string::npos) << run;
  EXPECT_EQ(run.find("\nreating"), std::string::npos) << run;
  EXPECT_EQ(run.find("\nyour comp"), std::string::npos) << run;
  p.line("exit 4");
  EXPECT_EQ(p.exitCode(), 4) << p.history();
  // The cards before and after the shell, in colour: the accent bar, the
  // title in the first stop, the explanations dimmed.
  std::string plain = p.history();
  EXPECT_NE(plain.find("\u258d You're in a real Linux computer.\n"), std::string::npos) << plain;
  EXPECT_NE(plain.find("\u258d exit  leaves; your files and programs are kept\n"), std::string::npos) << plain;
  EXPECT_NE(plain.find("\u258d " + name + " is still running"), std::string::npos) << plain;
  EXPECT_EQ(strayEscape(plain.substr(plain.find("You're in"))), "") << plain;
  std::string coloured = p.colouredHistory();
  EXPECT_NE(coloured.find("38;2;174;191;255mYou're in a real Linux computer."), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("exit\x1b[2m  leaves"), std::string::npos) << coloured;
}

// intro's frames follow each other in place and end in its word, in 24-bit
// or 256-colour as the terminal says; without colour only the message.
TEST(WineConsole, IntroInEachColourForm) {
  struct Case {
    std::string colorterm, noColor, colour;
  } cases[] = {
      {"truecolor", "", "38;2;174;191;255m"},
      {"", "", "38;5;147m"},
      {"truecolor", "1", ""},
  };
  const std::string word = "\u2588   \u2588 \u2588\u2580\u2580\u2580\u2580 \u2588     \u2588\u2584 \u2584\u2588";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.colorterm + " NO_COLOR=" + c.noColor);
    e2e::Env env = e2e::Cloud::shared().env();
    env["TERM"] = "xterm-256color";
    env["COLORTERM"] = c.colorterm;
    env["NO_COLOR"] = c.noColor;
    Pane p(e2e::setting("VELMORANE_WINE"), e2e::exe(), {"intro"}, env);
    ASSERT_EQ(p.exitCode(), 0) << p.history();
    std::string plain = p.history(), coloured = p.colouredHistory();
    EXPECT_EQ(strayEscape(plain), "") << plain;
    if (c.colour.empty()) {
      EXPECT_TRUE(std::regex_search(plain, std::regex("\nVelmorane [0-9.]+ is installed\\. Run `velmorane` to get started\\.\n")))
          << plain;
      EXPECT_EQ(plain.find(word), std::string::npos) << plain;
      EXPECT_EQ(coloured.find("38;"), std::string::npos) << coloured;
      continue;
    }
    // Every frame in the place of the last: the word whole once, then the message.
    EXPECT_EQ(count(plain, word), 1u) << plain;
    size_t last = plain.rfind(word), done = plain.find("is installed.");
    ASSERT_NE(last, std::string::npos) << plain;
    EXPECT_LT(last, done) << plain;
    EXPECT_TRUE(std::regex_search(plain, std::regex("\u2713 Velmorane [0-9.]+ is installed\\.\n  Run velmorane to get started\\.")))
        << plain;
    EXPECT_NE(coloured.find(c.colour), std::string::npos) << coloured;
  }
}

// On a 256-colour terminal the menu runs and Ctrl-C leaves it with 130;
// with NO_COLOR there is no menu, only the usage text.
TEST(WineConsole, HomeMenuOn256ColoursAndWithoutColour) {
  e2e::Env env = e2e::Cloud::shared().env();
  env.erase("NO_COLOR");
  env["TERM"] = "xterm-256color";
  {
    Pane p(e2e::setting("VELMORANE_WINE"), e2e::exe(), {}, env);
    ASSERT_TRUE(p.waitFor("\u203a Just get started")) << p.screen();
    p.keys({"C-c"});
    EXPECT_EQ(p.exitCode(), 130) << p.history();
    EXPECT_TRUE(p.waitFor("[mode icanon echo ]")) << p.screen();
  }
  env["NO_COLOR"] = "1";
  Pane p(e2e::setting("VELMORANE_WINE"), e2e::exe(), {}, env);
  EXPECT_EQ(p.exitCode(), 2) << p.history();
  EXPECT_NE(p.history().find("velmorane run <name>"), std::string::npos) << p.history();
  EXPECT_EQ(p.history().find("Just get started"), std::string::npos) << p.history();
}

// The size the console reports after the pane was resized, from our own
// few-line program: "size COLSxROWS" at its start and at each Enter,
// "event COLSxROWS" for each size event.
struct ConsoleView {
  std::string before, after;
  bool events = false;
};
ConsoleView consoleAcrossAResize(const e2e::Env& env, int cols, int rows) {
  Pane p(e2e::setting("VELMORANE_WINE"), e2e::setting("VELMORANE_CONSOLE_SIZE"), {}, env);
  ConsoleView v;
  std::regex size(R"(\nsize (\d+x\d+))");
  auto sizes = [&] {
    std::string h = "\n" + p.history();
    std::vector<std::string> all;
    for (std::sregex_iterator it(h.begin(), h.end(), size), end; it != end; ++it) all.push_back((*it)[1]);
    return all;
  };
  if (!p.waitUntil([&] { return sizes().size() == 1; })) return v;
  p.resize(cols, rows);
  EXPECT_EQ(p.size(), std::to_string(cols) + "x" + std::to_string(rows));
  p.keys({"Enter"});
  if (!p.waitUntil([&] { return sizes().size() == 2; })) return v;
  v.before = sizes()[0];
  v.after = sizes()[1];
  v.events = p.history().find("event ") != std::string::npos;
  p.type("q");
  EXPECT_EQ(p.exitCode(), 0) << p.history();
  return v;
}

// A resized pane reaches the shell in the computer as far as the console
// under it follows. Wine's does not (8.0 keeps its starting size and sends
// no size event, as our own program shows), and then there is nothing to
// follow; a console that does must see the new size reach `stty size`.
TEST(WineConsole, AResizeReachesTheShellAsFarAsTheConsoleFollows) {
  e2e::Env base = e2e::Cloud::shared().env();
  ConsoleView console = consoleAcrossAResize(base, 80, 24);
  ASSERT_EQ(console.before, "100x30");
  ASSERT_FALSE(console.after.empty());
  if (console.after == console.before) {
    EXPECT_FALSE(console.events);
    std::cout << "note: the console under this Wine keeps " << console.before
              << " when its pane becomes 80x24 and sends no size event, so no program in it can follow a resize\n";
    return;
  }
  EXPECT_EQ(console.after, "80x24");

  auto a = e2e::signedIn();
  std::string name = "wsize-" + e2e::randomHex(4);
  e2e::create(a, name);
  Pane p(e2e::setting("VELMORANE_WINE"), e2e::exe(), {"run", name}, e2e::envWith(a.state));
  ASSERT_TRUE(p.waitFor(":~$")) << p.screen();
  p.line("stty size");
  ASSERT_TRUE(p.waitFor("\n30 100\n")) << p.screen();
  p.resize(80, 24);
  ASSERT_EQ(p.size(), "80x24");
  // The size is looked at a few times a second: asked until it has come.
  bool followed = false;
  for (int tries = 0; tries < 20 && !followed; ++tries) {
    p.line("stty size");
    followed = p.waitFor("\n24 80\n", 1s);
  }
  EXPECT_TRUE(followed) << p.screen();
  p.line("exit");
  EXPECT_EQ(p.exitCode(), 0) << p.history();
}

// cp's progress line is redrawn in place and cleared at the end.
TEST(WineConsole, CopyProgressStaysOnOneLine) {
  auto a = e2e::signedIn();
  std::string name = "wprog-" + e2e::randomHex(4);
  e2e::create(a, name);
  std::string dir = e2e::tempDir("wine-progress");
  e2e::spill(dir + "/big file.bin", std::string(8u << 20, 'p'));
  Pane p(e2e::setting("VELMORANE_WINE"), e2e::exe(), {"cp", e2e::windowsPath(dir + "/big file.bin"), name + ":/tmp/"},
         e2e::envWith(a.state));
  ASSERT_TRUE(p.waitFor("%")) << p.screen();
  std::string during = p.screen();
  EXPECT_EQ(count(during, "%"), 1u) << during;
  EXPECT_EQ(p.exitCode(60000ms), 0) << p.history();
  std::string after = p.history();
  EXPECT_EQ(count(after, "%"), 0u) << after;
}

// A program inside the computer asks for a sign-in link to be opened: the
// browser on this side gets it (through rundll32), and the browser's
// redirect to the loopback callback reaches a server inside the computer
// through the program's port forwarder. ~. then leaves the shell running.
TEST(WineConsole, ASignInLinkFromInsideOpensHereItsCallbackIsForwardedAndTildeDotLeaves) {
  auto a = e2e::signedIn();
  std::string name = "whand-" + e2e::randomHex(4);
  e2e::create(a, name);
  e2e::BrowserStub browser;
  int port = e2e::freePort();
  ASSERT_GT(port, 0);
  Pane p(e2e::setting("VELMORANE_WINE"), e2e::exe(), {"run", name}, browser.on(e2e::envWith(a.state)));
  ASSERT_TRUE(p.waitFor(":~$")) << p.screen();
  std::string ps = std::to_string(port);
  p.line("mkdir -p site && echo ANSWER-FROM-THE-COMPUTER > site/callback && cd site && python3 -m http.server " +
         ps + " --bind \"$VELMORANE_LOCAL_ADDR\" >/dev/null 2>&1 & cd ~");
  p.line("until python3 -c 'import os, socket; socket.create_connection((os.environ[\"VELMORANE_LOCAL_ADDR\"], " + ps +
         "))' 2>/dev/null; do sleep 0.1; done; echo SERVING-$((1+1))");
  ASSERT_TRUE(p.waitFor("\nSERVING-2")) << p.screen();

  std::string link = "https://github.com/login/oauth/authorize?client_id=cli&redirect_uri=http%3A%2F%2Flocalhost%3A" +
                     ps + "%2Fcallback&state=xyz";
  p.line("printf '\\033]7770;open;%s\\007' '" + link + "'");
  ASSERT_TRUE(p.waitFor("[velmorane] Opened sign-in in your browser.")) << p.screen();
  EXPECT_EQ(browser.firstOpened(), link + "\n");
  httplib::Client back("127.0.0.1", port);
  auto res = back.Get("/callback?code=c0de&state=xyz");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "ANSWER-FROM-THE-COMPUTER\n");
  // ~. at the start of a line leaves, and the shell goes on inside.
  p.keys({"Enter"});
  p.type("~.");
  EXPECT_EQ(p.exitCode(), 255) << p.history();
  EXPECT_TRUE(p.waitFor("[velmorane] disconnected")) << p.history();
  EXPECT_TRUE(p.waitFor("[mode icanon echo ]")) << p.screen();
}

}  // namespace
