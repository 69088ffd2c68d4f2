// The program ended or stopped from outside against the local service: what
// a normal return cleans up is cleaned up then too (the cursor, the
// terminal, temporary files here and in the computer, the command running
// there), the exit code is 128 + the signal's number, a stopped shell gives
// the terminal back until it goes on, and a missing standard input is no
// descriptor of the program's own.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "harness.h"

namespace {

using e2e::Pty;
using e2e::velmorane;
using nlohmann::json;
using namespace std::chrono_literals;

e2e::Cloud& cloud() { return e2e::Cloud::shared(); }

struct Box {
  e2e::Account account = e2e::signedIn();
  std::string name = "intr-" + e2e::randomHex(6);
  json record = e2e::create(account, name);
  e2e::Env env = e2e::envWith(account.state);
};

// Polls until ok() holds or the deadline passes.
template <class F>
bool eventually(F ok, std::chrono::milliseconds within = 20s) {
  auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    if (ok()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

// The cursor was hidden at some point and is shown again at the end.
bool cursorBack(const std::string& out) {
  size_t hidden = out.rfind("\033[?25l");
  size_t shown = out.rfind("\033[?25h");
  return hidden != std::string::npos && shown != std::string::npos && shown > hidden;
}

// Colour and animation, as a person at a terminal has them.
e2e::Env colour(e2e::Env env) {
  env.erase("NO_COLOR");
  env.erase("VELMORANE_NO_ANIMATION");
  env["TERM"] = "xterm-256color";
  return env;
}

// Whether the process a command in the computer wrote to file still runs there.
bool runsInComputer(const Box& box, const std::string& pidFile) {
  auto r = velmorane({"exec", box.name, "--", "sh", "-c", "kill -0 \"$(cat " + pidFile + ")\" 2>/dev/null"}, box.env);
  return r.code == 0;
}

// A command in the computer that records its process id, says it started,
// then waits on its input for as long as nobody closes it.
const std::string waitsOnInput = "echo $$ > waiter.pid; echo started; exec cat";

TEST(Interrupt, AGivenUpCommandEndsInTheComputerToo) {
  Box box;
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int sig;
  } cases[] = {
      {"exec -i, Ctrl-C", {"exec", "-i", box.name, "--", "sh", "-c", waitsOnInput}, SIGINT},
      {"exec -i, hang-up", {"exec", "-i", box.name, "--", "sh", "-c", waitsOnInput}, SIGHUP},
      {"exec, terminated", {"exec", box.name, "--", "sh", "-c", "echo $$ > waiter.pid; echo started; exec sleep 600"},
       SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pty pty(c.args, box.env);
    ASSERT_TRUE(pty.waitFor("started")) << pty.output();
    ASSERT_TRUE(runsInComputer(box, "waiter.pid"));
    kill(pty.pid(), c.sig);
    EXPECT_EQ(pty.wait(10s), 128 + c.sig) << pty.output();
    EXPECT_TRUE(eventually([&] { return !runsInComputer(box, "waiter.pid"); })) << "the command still runs";
  }
}

// Input that fails to be read part way: the command must not wait for the
// rest, nor take what came for all of it.
TEST(Interrupt, ACutInputEndsTheCommandInTheComputer) {
  Box box;
  std::string dir = e2e::tempDir("cut");
  auto r = e2e::runProgram(
      {"/bin/sh", "-c", "exec timeout 60 \"$0\" exec -i \"$1\" -- sh -c \"$2\" < \"$3\"", VELMORANE_BIN, box.name,
       "echo $$ > waiter.pid; exec cat", dir},
      box.env);
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("velmorane: standard input: "), std::string::npos) << r.err;
  EXPECT_TRUE(eventually([&] { return !runsInComputer(box, "waiter.pid"); })) << "the command still runs";
}

// A tree far longer to send than the test waits (a sparse file, made at
// once): the copy is interrupted while the computer's tar unpacks it.
TEST(Interrupt, AnInterruptedTreeUploadEndsTheUnpackingInTheComputer) {
  Box box;
  std::string dir = e2e::tempDir("tree") + "/src";
  mkdir(dir.c_str(), 0700);
  std::ofstream(dir + "/big") << "";
  ASSERT_EQ(truncate((dir + "/big").c_str(), 8LL << 30), 0);
  auto tarRuns = [&] { return velmorane({"exec", box.name, "--", "pgrep", "-x", "tar"}, box.env).code == 0; };
  Pty pty({"cp", "-r", dir, box.name + ":up/"}, box.env);
  ASSERT_TRUE(eventually(tarRuns)) << pty.output();
  kill(pty.pid(), SIGINT);
  EXPECT_EQ(pty.wait(10s), 130) << pty.output();
  EXPECT_TRUE(eventually([&] { return !tarRuns(); })) << "tar still runs in the computer";
}

TEST(Interrupt, TheCursorComesBackFromEveryScreen) {
  Box box;
  json st = box.account.state;
  st["last"] = box.name;
  e2e::Env home = colour(e2e::envWith(st));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    e2e::Env env;
    std::string shown;  // the screen is up once this has appeared
    int sig;
    std::function<void()> before;
  } cases[] = {
      {"spinner", {"run", "queued-" + e2e::randomHex(4), "--", "true"}, colour(box.env), "All computers are busy",
       SIGTERM,
       [] { cloud().request("POST", e2e::api("/__test/capacity"), {{"queue", {4}}}); }},
      {"intro", {"intro"}, colour(box.env), "\033[?25l", SIGINT, {}},
      {"banner", {"auth", "login"}, colour(box.env), "\033[?25l", SIGHUP, {}},
      {"home menu", {}, home, "Enter choose", SIGTERM, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.before) c.before();
    Pty pty(c.args, c.env);
    ASSERT_TRUE(pty.waitFor(c.shown)) << pty.output();
    kill(pty.pid(), c.sig);
    EXPECT_EQ(pty.wait(10s), 128 + c.sig) << pty.output();
    EXPECT_TRUE(cursorBack(pty.output())) << pty.output();
    EXPECT_TRUE(pty.echoOn());
  }
  cloud().request("POST", e2e::api("/__test/capacity"), {{"queue", json::array()}});
}

// The hidden files a download is written to before it takes its place.
std::vector<std::string> partials(const std::string& dir) {
  std::vector<std::string> found;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 9 && n[0] == '.' && n.compare(n.size() - 9, 9, ".download") == 0) found.push_back(n);
    }
    closedir(d);
  }
  return found;
}

TEST(Interrupt, AnInterruptedDownloadLeavesNoPartialFile) {
  Box box;
  // Sparse in the computer, so it is made at once; far longer to send than
  // the test waits.
  ASSERT_EQ(velmorane({"exec", box.name, "--", "truncate", "-s", "8G", "big"}, box.env).code, 0);
  std::string dir = e2e::tempDir("down");
  Pty pty({"cp", box.name + ":big", dir + "/"}, box.env);
  ASSERT_TRUE(eventually([&] { return !partials(dir).empty(); })) << pty.output();
  kill(pty.pid(), SIGINT);
  EXPECT_EQ(pty.wait(10s), 130) << pty.output();
  EXPECT_EQ(partials(dir), std::vector<std::string>{});
}

TEST(Interrupt, AnInterruptedScreenshotIsRemovedFromTheComputer) {
  e2e::Account account = e2e::signedIn();
  std::string name = "shot-" + e2e::randomHex(6);
  int status = 0;
  cloud().request("POST", e2e::api("/sandboxes"),
                  {{"templateID", "velmorane-4c8g"}, {"metadata", {{"velmorane.name", name}}}}, account.headers,
                  &status);
  ASSERT_EQ(status, 201);
  e2e::Env env = e2e::envWith(account.state);
  // Written to a FIFO nobody reads, the download waits for ever.
  std::string fifo = e2e::tempDir("shot") + "/shot.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Pty pty({"desktop", name, "screenshot", fifo}, env);
  // What the desktop program was asked, oldest first.
  auto asked = [&] {
    std::vector<json> all;
    json log = cloud().request("POST", e2e::api("/__test/desktop/requests"), {{"name", name}});
    for (const auto& s : log["requests"]) all.push_back(json::parse(s["argv"][0].get<std::string>()));
    return all;
  };
  std::string remote;
  ASSERT_TRUE(eventually([&] {
    for (const json& req : asked())
      if (req["action"] == "screenshot") remote = req["path"];
    return !remote.empty();
  })) << pty.output(); 
  kill(pty.pid(), SIGINT);
  EXPECT_EQ(pty.wait(10s), 130) << pty.output();
  EXPECT_EQ(asked().back(), json({{"action", "remove_screenshot"}, {"path", remote}}));
}

char processState(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), {});
  size_t paren = all.rfind(')');
  return paren == std::string::npos || paren + 2 >= all.size() ? '?' : all[paren + 2];
}

// Under a shell with job control, as a person stops and resumes it:
// `kill -TSTP`, then `fg`.
TEST(Interrupt, AStoppedShellGoesBackToRawModeWhenItGoesOn) {
  Box box;
  e2e::Env env = box.env;
  env["PS1"] = "$ ";
  Pty sh(Pty::Program{"/bin/bash"}, {"--norc", "--noprofile", "--noediting", "-i"}, env);
  sh.send("'" VELMORANE_BIN "' run " + box.name + "\r");
  ASSERT_TRUE(eventually([&] {
    sh.send("echo READY-$((40+2))\r");
    return sh.waitFor("READY-42", 1s);
  })) << sh.output();
  ASSERT_FALSE(sh.echoOn()) << "raw while the shell runs";
  int client = 0;
  std::ifstream("/proc/" + std::to_string(sh.pid()) + "/task/" + std::to_string(sh.pid()) + "/children") >> client;
  ASSERT_GT(client, 0);
  e2e::resetRequests();

  kill(client, SIGTSTP);
  ASSERT_TRUE(eventually([&] { return processState(client) == 'T'; })) << "not stopped";
  ASSERT_TRUE(sh.waitFor("Stopped")) << sh.output();
  sh.send("fg\r");
  EXPECT_TRUE(eventually([&] { return !sh.echoOn(); })) << "raw again once it goes on";
  // The size goes to the computer again, so what runs there redraws.
  EXPECT_TRUE(eventually([&] { return e2e::requests()["sandbox"].contains("POST /process.Process/Update"); }))
      << e2e::requests().dump();
  // Keys reach the remote shell again, Ctrl-C among them, not the program.
  // The marker is printed by the foreground job itself: printed by the
  // shell before it, the interrupt could reach the shell while the shell
  // still held the terminal, and the sleep would run on.
  sh.send("sh -c 'echo SLEEPS-$((6*7)); exec sleep 30'; echo NOT-$((6*7))\r");
  ASSERT_TRUE(sh.waitFor("SLEEPS-42")) << sh.output();
  sh.send("\x03");
  // The remote terminal drops what was typed with the Ctrl-C: the line is
  // typed again until the shell answers.
  EXPECT_TRUE(eventually([&] {
    sh.send("echo BACK-$((40+2))\r");
    return sh.waitFor("BACK-42", 1s);
  })) << sh.output();
  EXPECT_EQ(sh.output().find("NOT-42"), std::string::npos);
  sh.send("exit\r");
  EXPECT_TRUE(eventually([&] { return processState(client) == '?'; })) << sh.output();
  sh.send("exit\r");
  EXPECT_EQ(sh.wait(), 0);
}

// `<&-`: without a standard input the program reads nothing of its own.
TEST(Interrupt, ClosedStandardInputIsAnEmptyInput) {
  Box box;
  auto r = e2e::runProgram({"/bin/sh", "-c", "exec timeout 60 \"$0\" exec -i \"$1\" -- wc -c <&-", VELMORANE_BIN, box.name},
                           box.env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "0\n");
}

}  // namespace
