// velmorane run on a real terminal against the local service: a new
// computer on the free trial, waking a stopped one, the name prompt, resizes,
// keys and pastes on their way in, and the terminal given back in every case.
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using e2e::Cloud;
using e2e::Pty;
using e2e::velmorane;
using nlohmann::json;

Cloud& cloud() { return Cloud::shared(); }
std::string api(const std::string& path) { return cloud().url("VELMORANE_API_URL") + path; }

std::string uniqueName(const std::string& base) {
  static std::mt19937 rng{std::random_device{}()};
  return base + "-" + std::to_string(rng() % 100000);
}

// A fresh configuration directory whose state file holds state.
e2e::Env withState(e2e::Env env, const json& state) {
  std::string dir = env.at("VELMORANE_CONFIG_DIR");
  mkdir(dir.substr(0, dir.rfind('/')).c_str(), 0700);
  mkdir(dir.c_str(), 0700);
  std::ofstream(dir + "/state.json") << state.dump();
  return env;
}

// Signed in to a team of its own, so other tests' computers stay out of
// the listings here.
e2e::Env signedIn(const Cloud& c = cloud()) {
  std::string team = uniqueName("team");
  std::string apiURL = c.url("VELMORANE_API_URL");
  c.request("POST", apiURL + "/__test/teams", json::array({{{"teamID", team}, {"isDefault", true}}}));
  json login = c.request("POST", apiURL + "/__test/login", json::object());
  return withState(c.env(), login.at("state"));
}

json requests() { return cloud().request("GET", api("/__test/requests")); }
void resetRequests() { cloud().request("DELETE", api("/__test/requests")); }
int count(const json& reqs, const char* server, const char* key) {
  return reqs.at(server).contains(key) ? reqs.at(server).at(key).get<int>() : 0;
}

json computerNamed(const std::string& name) {
  for (const auto& c : cloud().request("GET", api("/__test/computers")))
    if (c.value("name", "") == name) return c;
  return nullptr;
}

// Types a line into the remote shell and waits for what it prints. The
// expected text is built so that the typed command's own echo can't match.
bool runLine(Pty& pty, const std::string& line, const std::string& expect) {
  pty.send(line + "\r");
  return pty.waitFor(expect);
}

// The shell is up once it runs what it is given.
bool shellReady(Pty& pty) { return runLine(pty, "echo READY-$((40+2))", "READY-42"); }

// Resizes the local terminal and waits inside the computer until its
// terminal has that size too: the size travels on a request of its own.
bool resized(Pty& pty, int cols, int rows) {
  pty.resize(cols, rows);
  std::string c = std::to_string(cols), r = std::to_string(rows);
  return runLine(pty,
                 "for i in $(seq 200); do [ \"$(tput cols)\" = " + c + " ] && break; sleep 0.05; done; "
                 "echo NOW-$(tput cols)x$(tput lines)",
                 "NOW-" + c + "x" + r);
}

TEST(Run, ANewComputerOnTheFreeTrialAndTheExitCodeOfItsShell) {
  auto env = cloud().env();  // no credentials at all: a fresh machine
  resetRequests();
  Pty pty({"run", "my-agent"}, env);
  ASSERT_TRUE(shellReady(pty)) << pty.output();
  EXPECT_EQ(count(requests(), "api", "POST /v1/anon"), 1);
  EXPECT_EQ(count(requests(), "api", "POST /sandboxes"), 1);
  const std::string& shown = pty.output();
  for (const char* step : {"Creating your computer", "✓ Linux", "✓ 2 vCPU · 4 GB", "✓ Internet",
                           "✓ Private and isolated", "✓ Ready in ", "Free trial · ",
                           "You're in a real Linux computer.", "velmorane run my-agent  brings you back"})
    EXPECT_NE(shown.find(step), std::string::npos) << step << "\n" << shown;
  ASSERT_TRUE(runLine(pty, "hostname; echo TERM=$TERM", "my-agent\r\nTERM=xterm-256color")) << pty.output();
  pty.send("exit 7\r");
  EXPECT_EQ(pty.wait(), 7);
  EXPECT_TRUE(pty.echoOn());
  EXPECT_NE(pty.output().find("my-agent is still running · free trial, "), std::string::npos) << pty.output();
  EXPECT_NE(pty.output().find("velmorane auth login  sign up free to keep it"), std::string::npos);

  // The trial is one small computer: both refusals come before any creation.
  resetRequests();
  auto second = velmorane({"run", "another"}, env);
  EXPECT_EQ(second.code, 1);
  EXPECT_EQ(second.err,
            "velmorane: the free trial includes one computer (my-agent); sign in for more: velmorane auth login\n");
  auto large = velmorane({"run", "big", "--size", "large"}, env);
  EXPECT_EQ(large.code, 1);
  EXPECT_EQ(large.err,
            "velmorane: the free trial is one small computer (2 vCPU · 4 GB); sign in for large ones: velmorane auth "
            "login\n");
  EXPECT_EQ(count(requests(), "api", "POST /sandboxes"), 0);

  // Back in the same computer: no creation, no first-steps card.
  Pty again({"run", "my-agent"}, env);
  ASSERT_TRUE(shellReady(again)) << again.output();
  again.send("exit\r");
  EXPECT_EQ(again.wait(), 0);
  EXPECT_EQ(again.output().find("You're in a real Linux computer."), std::string::npos);
}

TEST(Run, AStoppedComputerIsWokenAndItsRememberedConnectionReplaced) {
  auto env = signedIn();
  std::string name = uniqueName("sleepy");
  auto made = velmorane({"run", name, "--json"}, env);
  ASSERT_EQ(made.code, 0) << made.err;
  EXPECT_EQ(json::parse(made.out).at("id"), name);
  EXPECT_EQ(made.err, "") << "nothing but the document under --json";
  cloud().request("POST", api("/__test/stop"), {{"name", name}});

  Pty pty({"run", name}, env);
  ASSERT_TRUE(shellReady(pty)) << pty.output();
  EXPECT_NE(pty.output().find("Waking " + name), std::string::npos) << pty.output();
  EXPECT_NE(pty.output().find("Runs until idle for an hour, then pauses"), std::string::npos);
  EXPECT_EQ(pty.output().find("You're in a real Linux computer."), std::string::npos);
  pty.send("exit\r");
  EXPECT_EQ(pty.wait(), 0);
  EXPECT_TRUE(pty.echoOn());
  EXPECT_NE(pty.output().find(name + " is still running · stops by itself in "), std::string::npos) << pty.output();
}

TEST(Run, TheNamePromptLowersWhatIsTypedAndRefusesTakenAndBadNames) {
  auto env = signedIn();
  std::string taken = uniqueName("taken");
  ASSERT_EQ(velmorane({"run", taken, "--json"}, env).code, 0);
  // No last computer: run has no name to go on.
  auto forgetLast = [path = env.at("VELMORANE_CONFIG_DIR") + "/state.json"] {
    json st = json::parse(std::ifstream(path));
    st["last"] = "";
    std::ofstream(path) << st.dump();
  };
  forgetLast();

  std::string fresh = uniqueName("fresh");
  {
    Pty pty({"run"}, env);  // NO_COLOR: the plain prompt
    ASSERT_TRUE(pty.waitFor("Name your new computer: ")) << pty.output();
    pty.send(taken + "\r");
    ASSERT_TRUE(pty.waitFor("You already have a computer named " + taken + ".")) << pty.output();
    pty.send("bad_name\r");
    ASSERT_TRUE(pty.waitFor("Use a-z, 0-9 and -, up to 32 characters, like my-agent.")) << pty.output();
    std::string upper = fresh;
    for (auto& c : upper) c = static_cast<char>(toupper(c));
    pty.send("  " + upper + "\r");
    ASSERT_TRUE(shellReady(pty)) << pty.output();
    pty.send("exit\r");
    EXPECT_EQ(pty.wait(), 0);
  }
  EXPECT_FALSE(computerNamed(fresh).is_null()) << "created under the lowered name";

  // The coloured prompt takes keys one by one, lowering them as they come.
  auto colourEnv = env;
  colourEnv.erase("NO_COLOR");
  colourEnv["TERM"] = "xterm-256color";
  forgetLast();
  std::string second = uniqueName("second");
  std::string upper = second;
  for (auto& c : upper) c = static_cast<char>(toupper(c));
  {
    Pty pty({"run"}, colourEnv);
    ASSERT_TRUE(pty.waitFor("Name your new computer")) << pty.output();
    pty.send(taken + "\r");
    ASSERT_TRUE(pty.waitFor("You already have a computer named " + taken + ".")) << pty.output();
    pty.send(upper + "\r");
    ASSERT_TRUE(pty.waitFor(second)) << pty.output();
    ASSERT_TRUE(shellReady(pty)) << pty.output();
    pty.send("exit\r");
    EXPECT_EQ(pty.wait(), 0);
  }
  EXPECT_FALSE(computerNamed(second).is_null());

  // Without a console there is no prompt at all.
  forgetLast();
  auto piped = velmorane({"run"}, env);
  EXPECT_EQ(piped.code, 1);
  EXPECT_EQ(piped.err, "velmorane: name your new computer: velmorane run my-agent\n");
}

TEST(Run, ABadNameReachesNeitherTheServiceNorTheHostNameCommand) {
  auto env = signedIn();
  resetRequests();
  for (const std::string& bad : std::vector<std::string>{"Bad_Name", "x;reboot", "lead-", "a b", std::string(33, 'a')}) {
    auto r = velmorane({"run", bad}, env);
    EXPECT_EQ(r.code, 1) << bad;
    EXPECT_NE(r.err.find("isn't a valid name: use a-z, 0-9 and -, up to 32 characters"), std::string::npos) << r.err;
  }
  auto reqs = requests();
  EXPECT_EQ(count(reqs, "api", "POST /sandboxes"), 0);
  EXPECT_EQ(reqs.at("sandbox"), json::object());
}

TEST(Run, AResizeReachesTheComputer) {
  auto env = signedIn();
  Pty pty({"run", uniqueName("wide")}, env, 100, 30);
  ASSERT_TRUE(shellReady(pty)) << pty.output();
  ASSERT_TRUE(runLine(pty, "echo COLS-$(tput cols)", "COLS-100")) << pty.output();
  ASSERT_TRUE(resized(pty, 132, 40)) << pty.output();
  pty.send("exit\r");
  EXPECT_EQ(pty.wait(), 0);
}

TEST(Run, ACommandWithoutATerminalGoesThroughTheCommandRunner) {
  auto env = signedIn();
  std::string name = uniqueName("piped");
  ASSERT_EQ(velmorane({"run", name, "--json"}, env).code, 0);
  auto r = velmorane({"run", name, "--", "echo", "out;", "echo", "err", ">&2;", "exit", "3"}, env);
  // Joined word by word: the ; and >&2 arrive quoted, as plain words.
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "out; echo err >&2; exit 3\n") << "no terminal: plain line ends";
  auto code = velmorane({"run", name, "--", "bash", "-c", "echo on-err >&2; exit 3"}, env);
  EXPECT_EQ(code.code, 3);
  EXPECT_EQ(code.out, "");
  EXPECT_EQ(code.err, "on-err\n");

  // At a terminal the same command runs on one.
  Pty pty({"run", name, "--", "bash", "-c", "[ -t 0 ] && echo ON-A-TERMINAL; exit 4"}, env);
  EXPECT_TRUE(pty.waitFor("ON-A-TERMINAL\r\n")) << pty.output();
  EXPECT_EQ(pty.wait(), 4);
  EXPECT_TRUE(pty.echoOn());
}

TEST(Run, CtrlCGoesToTheRemoteSide) {
  auto env = signedIn();
  Pty pty({"run", uniqueName("ctrlc")}, env);
  ASSERT_TRUE(shellReady(pty)) << pty.output();
  // The marker is printed by the foreground job itself, so the interrupt
  // cannot arrive before the job owns the remote terminal.
  pty.send("sh -c 'echo SLEEPING-$((2+2)); exec sleep 60'; echo NOT-INTERRUPTED-$((3*5))\r");
  ASSERT_TRUE(pty.waitFor("SLEEPING-4\r\n"));
  pty.send("\x03");
  ASSERT_TRUE(runLine(pty, "echo STILL-$((1+1))-HERE", "STILL-2-HERE")) << pty.output();
  // Computed, so a redrawn command line can't pass for it.
  EXPECT_EQ(pty.output().find("NOT-INTERRUPTED-15"), std::string::npos) << pty.output();
  pty.send("exit 5\r");
  EXPECT_EQ(pty.wait(), 5);
  EXPECT_TRUE(pty.echoOn());
}

TEST(Run, AMegabytePasteArrivesWholeAndInOrderInFewRequests) {
  auto env = signedIn();
  Pty pty({"run", uniqueName("paste")}, env);
  ASSERT_TRUE(shellReady(pty)) << pty.output();
  // The remote terminal takes the paste raw and silent, so every byte
  // counts and nothing echoes back.
  ASSERT_TRUE(runLine(pty, "stty raw -echo; echo GO-$((6*7)); head -c 1048576 | md5sum; stty sane", "GO-42"));
  std::mt19937 rng(7);
  std::string paste;
  paste.reserve(1 << 20);
  while (paste.size() < (1u << 20)) paste += static_cast<char>('a' + rng() % 26);
  // The digest of what was sent, worked out here with the same tool.
  std::string file = e2e::tempDir("paste") + "/data";
  std::ofstream(file) << paste;
  std::string want;
  {
    FILE* p = popen(("md5sum < " + file).c_str(), "r");
    char buf[64] = {};
    ASSERT_TRUE(p && fgets(buf, sizeof buf, p));
    pclose(p);
    want = std::string(buf, 32);
  }
  resetRequests();
  pty.send(paste);
  ASSERT_TRUE(pty.waitFor(want, std::chrono::seconds(60))) << pty.output().substr(pty.output().size() > 2000 ? pty.output().size() - 2000 : 0);
  int sends = count(requests(), "sandbox", "POST /process.Process/SendInput");
  EXPECT_GT(sends, 0);
  EXPECT_LT(sends, 256) << "fewer than one request per 4 KB";
  std::cout << "1 MB paste: " << sends << " SendInput requests\n";
  pty.send("exit\r");
  EXPECT_EQ(pty.wait(), 0);
}

// With reconnecting turned off a dropped stream ends the shell, as it always did.
TEST(Run, TheTerminalIsRestoredWhenTheComputerStopsUnderTheShell) {
  auto env = signedIn();
  env["VELMORANE_RECONNECT"] = "0";
  std::string name = uniqueName("dropped");
  Pty pty({"run", name}, env);
  ASSERT_TRUE(shellReady(pty)) << pty.output();
  cloud().request("POST", api("/__test/stop"), {{"name", name}});
  EXPECT_EQ(pty.wait(), 1);
  EXPECT_TRUE(pty.echoOn());
  EXPECT_NE(pty.output().find("velmorane: "), std::string::npos) << pty.output();
}

TEST(Run, TheTerminalIsRestoredWhenTheProgramIsEndedBySignal) {
  auto env = signedIn();
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    Pty pty({"run", uniqueName("signalled")}, env);
    ASSERT_TRUE(shellReady(pty)) << pty.output();
    ASSERT_FALSE(pty.echoOn()) << "raw while the shell runs";
    kill(pty.pid(), sig);
    EXPECT_EQ(pty.wait(), 128 + sig);
    EXPECT_TRUE(pty.echoOn()) << sig;
  }
}

// `velmorane run box | head`: the reader of standard output goes away while
// the keyboard is still the terminal's.
TEST(Run, AClosedStandardOutputEndsTheShellWithAnErrorAndGivesTheTerminalBack) {
  auto env = signedIn();
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  Pty pty({"run", uniqueName("headed")}, env, 100, 30, out[1]);
  close(out[1]);
  pty.send("echo READY-$((40+2))\r");
  std::string seen;
  char buf[4096];
  while (seen.find("READY-42") == std::string::npos) {
    pollfd p{out[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 20000), 1) << seen << pty.output();
    ssize_t n = read(out[0], buf, sizeof buf);
    ASSERT_GT(n, 0) << seen << pty.output();
    seen.append(buf, static_cast<size_t>(n));
  }
  ASSERT_FALSE(pty.echoOn()) << "raw while the shell runs";
  close(out[0]);  // as head does once it has its lines

  pty.send("echo more\r");
  EXPECT_EQ(pty.wait(), 1) << "an error, not SIGPIPE";
  EXPECT_TRUE(pty.echoOn());
  EXPECT_NE(pty.output().find("velmorane: standard output: write: Broken pipe"), std::string::npos) << pty.output();
}

// The agent takes a resize but never answers it: leaving the shell must not
// wait for that answer.
TEST(Run, LeavingTheShellDoesNotWaitForAResizeThatIsNeverAnswered) {
  auto env = signedIn();
  std::string name = uniqueName("hung-resize");
  Pty pty({"run", name}, env, 100, 30);
  ASSERT_TRUE(shellReady(pty)) << pty.output();
  cloud().request("POST", api("/__test/computer"), {{"name", name}, {"holdUpdates", true}});
  ASSERT_TRUE(resized(pty, 120, 40)) << pty.output();
  pty.send("exit 5\r");
  EXPECT_EQ(pty.wait(), 5);
  EXPECT_TRUE(pty.echoOn());
}

TEST(Run, TheTerminalIsRestoredWhenTheLocalServiceIsKilledMidSession) {
  Cloud priv;  // its own service: killing it harms no other test
  auto env = signedIn(priv);
  env["VELMORANE_RECONNECT"] = "0";
  Pty pty({"run", uniqueName("doomed")}, env);
  ASSERT_TRUE(shellReady(pty)) << pty.output();
  pty.send("sleep 30\r");
  priv.kill();
  EXPECT_EQ(pty.wait(), 1);
  EXPECT_TRUE(pty.echoOn());
  EXPECT_NE(pty.output().find("velmorane: "), std::string::npos) << pty.output();
}

}  // namespace
