// Computers of the local service are computers of their own: what a program
// inside sees and can change of this machine, of another computer, and what
// is left of it once the computer stops or goes. The programs run through the built
// binary's exec, as a user's would.
#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "harness.h"

namespace {

using namespace e2e;
using nlohmann::json;

json describe(const std::string& name) {
  for (const json& c : Cloud::shared().request("GET", api("/__test/computers")))
    if (c.value("name", "") == name) return c;
  return nullptr;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Live processes of this machine whose command line is exactly argv.
std::set<int> processes(const std::vector<std::string>& argv) {
  std::string want;
  for (const auto& a : argv) want += a + '\0';
  std::set<int> found;
  DIR* d = opendir("/proc");
  while (dirent* e = d ? readdir(d) : nullptr) {
    int pid = std::atoi(e->d_name);
    if (pid <= 0 || slurp("/proc/" + std::to_string(pid) + "/cmdline") != want) continue;
    std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z') found.insert(pid);
  }
  if (d) closedir(d);
  return found;
}

// A signed-in user with two computers of its own.
struct Two {
  Account account = signedIn();
  std::string a = "box-a-" + randomHex(4);
  std::string b = "box-b-" + randomHex(4);
  Env env;
  Two() {
    create(account, a);
    create(account, b);
    env = envWith(account.state);
  }
  Run exec(const std::string& name, const std::string& script) {
    return velmorane({"exec", name, "--", "sh", "-c", script}, env);
  }
};

TEST(Sandbox, AComputerSeesItsOwnRootAndThisMachinesSystemReadOnly) {
  Two t;
  std::string hostTmp = tempDir("host");
  std::ofstream(hostTmp + "/secret") << "of this machine\n";
  std::string root = describe(t.a).at("home").get<std::string>() + "/../..";

  // Who and where a program is; what of this machine it cannot see.
  auto r = t.exec(t.a,
                  "id -un; echo $HOME; pwd; ls /; "
                  "for p in '" + hostTmp + "/secret' '" + Cloud::shared().dir() + "/env' /etc/shadow '" +
                      VELMORANE_SOURCE_DIR + "/CMakeLists.txt'; do test -e \"$p\" && echo \"SEEN $p\"; done; true");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("\n", r.out.find("\n", r.out.find("\n") + 1) + 1) + 1),
            "user\n/home/user\n/home/user\n");
  EXPECT_EQ(r.out.find("SEEN"), std::string::npos) << r.out;
  for (const char* top : {"\nusr\n", "\nhome\n", "\ntmp\n", "\nworkspace\n", "\nroot\n"})
    EXPECT_NE(r.out.find(top), std::string::npos) << top << " missing from /: " << r.out;

  // Its own folders are written to its root here; the system is read-only.
  r = t.exec(t.a,
             "echo h > ~/mine && echo t > /tmp/mine && echo w > /workspace/mine && "
             "for p in /usr/mine /etc/mine /mine; do echo x > $p 2>/dev/null && echo \"WROTE $p\"; done; true");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(slurp(root + "/home/user/mine"), "h\n");
  EXPECT_EQ(slurp(root + "/tmp/mine"), "t\n");
  EXPECT_EQ(slurp(root + "/workspace/mine"), "w\n");
  EXPECT_FALSE(exists("/usr/mine"));
}

TEST(Sandbox, TwoComputersSeeNeitherTheOthersFilesNorItsProcesses) {
  Two t;
  std::string secs = std::to_string(100000 + std::stoi(randomHex(4), nullptr, 16));
  auto r = t.exec(t.a, "echo a > /tmp/only-a; echo a > ~/only-a; sleep " + secs + " >/dev/null 2>&1 &");
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(processes({"sleep", secs}).size(), 1u);

  // The background sleep outlived the command that started it, and the
  // computer's other processes see it; the other computer sees nothing.
  std::string look = "ps -eo args | grep -qx 'sleep " + secs + "' && echo PROC; test -e /tmp/only-a && echo TMP; "
                     "test -e ~/only-a && echo HOME; ls '" + describe(t.a).at("home").get<std::string>() +
                     "' >/dev/null 2>&1 && echo ROOT; true";
  EXPECT_EQ(t.exec(t.a, look).out, "PROC\nTMP\nHOME\n");
  EXPECT_EQ(t.exec(t.b, look).out, "");
  // Not even the sleeping command line under another process number.
  EXPECT_EQ(t.exec(t.b, "ps -eo args").out.find("sleep " + secs), std::string::npos);
}

// The state letter of a process of this machine ("R", "S", "T", ...).
char stateOf(int pid) {
  std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 ? stat[close + 2] : '?';
}

// A stopped computer keeps its memory: every process of it, whoever started
// it, is held where it is and goes on when the computer is started again;
// deleting the computer ends them all.
TEST(Sandbox, StopHoldsEveryProcessOfTheComputerStartResumesThemRmEndsThem) {
  Two t;
  std::string secs = std::to_string(100000 + std::stoi(randomHex(4), nullptr, 16));
  // The command returns once both sleeps run (setsid execs sleep after the fork).
  auto r = t.exec(t.a, "echo kept > ~/kept; (sleep " + secs + " &) >/dev/null 2>&1; setsid sleep " + secs +
                           " >/dev/null 2>&1 & until [ \"$(ps -eo args | grep -cx 'sleep " + secs +
                           "')\" = 2 ]; do :; done");
  ASSERT_EQ(r.code, 0) << r.err;
  auto sleepers = processes({"sleep", secs});
  ASSERT_EQ(sleepers.size(), 2u);

  auto stop = velmorane({"stop", t.a}, t.env);
  ASSERT_EQ(stop.code, 0) << stop.err;
  EXPECT_EQ(processes({"sleep", secs}), sleepers);
  for (int pid : sleepers) EXPECT_EQ(stateOf(pid), 'T') << pid;

  auto start = velmorane({"start", t.a}, t.env);
  ASSERT_EQ(start.code, 0) << start.err;
  for (int pid : sleepers) EXPECT_NE(stateOf(pid), 'T') << pid;
  r = t.exec(t.a, "cat ~/kept; ps -eo args | grep -cx 'sleep " + secs + "'");
  EXPECT_EQ(r.out, "kept\n2\n");

  auto rm = velmorane({"rm", t.a}, t.env);
  ASSERT_EQ(rm.code, 0) << rm.err;
  EXPECT_EQ(processes({"sleep", secs}), std::set<int>{});
}

// Every program of a computer is started by a spawner inside it, which the
// computer's own programs can kill. The command that was running goes with
// it (its end can't be known any more); the next one gets a new spawner,
// as sandboxed as the first.
TEST(Sandbox, AKilledSpawnerIsReplacedAndTheNextCommandIsAsIsolated) {
  Two t;
  std::string hostTmp = tempDir("host");
  std::ofstream(hostTmp + "/secret") << "of this machine\n";
  // The kill waits for a line of input, which is sent once the start is
  // known: a spawner killed before it has told of the start can't say that
  // anything started.
  auto r = velmorane({"exec", "-i", t.a, "--", "sh", "-c", "read go; pkill -KILL -x spawner; sleep 60"}, t.env, "go\n");
  EXPECT_EQ(r.code, 137) << r.out << r.err;

  std::string id = describe(t.a).at("sandboxID").get<std::string>();
  r = t.exec(t.a, "id -un; hostname; pwd; test -e '" + hostTmp + "/secret' && echo SEEN; true");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "user\n" + id + "\n/home/user\n");
}

TEST(Sandbox, EachComputerHasAHostNameOfItsOwnThatOnlyRootChanges) {
  Two t;
  std::string before = slurp("/proc/sys/kernel/hostname");
  auto id = [](const std::string& name) { return describe(name).at("sandboxID").get<std::string>(); };
  EXPECT_EQ(t.exec(t.a, "hostname renamed 2>/dev/null || echo REFUSED; hostname").out, "REFUSED\n" + id(t.a) + "\n");
  EXPECT_EQ(t.exec(t.b, "hostname").out, id(t.b) + "\n");
  EXPECT_EQ(slurp("/proc/sys/kernel/hostname"), before);
}

}  // namespace
