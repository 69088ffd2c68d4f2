// Computers of the local service are computers of their own: what a program
// inside sees and can change of this machine, of another computer, and what
// is left of it once the computer stops or goes. The programs run through the built
// binary's exec, as a user's would.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <httplib.h>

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

// Runs a script as root inside the computer, through its agent as the
// program does for the host name: {exit code, standard output + error}.
std::pair<int, std::string> asRoot(const std::string& name, const std::string& script) {
  json c = describe(name);
  std::string msg = json{{"process", {{"cmd", "/bin/sh"}, {"args", {"-c", script}}}}}.dump();
  std::string body(5, '\0');
  for (int i = 0; i < 4; ++i) body[1 + i] = static_cast<char>((msg.size() >> (24 - 8 * i)) & 255);
  body += msg;
  httplib::Client cli(Cloud::shared().url("VELMORANE_SANDBOX_URL"));
  cli.set_read_timeout(60, 0);
  httplib::Headers h = {{"Connect-Protocol-Version", "1"},
                        {"E2b-Sandbox-Id", c.at("sandboxID")},
                        {"E2b-Sandbox-Port", "49983"},
                        {"X-Access-Token", c.at("envdAccessToken")},
                        {"Authorization", "Basic cm9vdDo="}};  // root:
  auto res = cli.Post("/process.Process/Start", h, body, "application/connect+json");
  if (!res) return {-1, "no answer"};
  auto unbase64 = [](const std::string& in) {
    std::string out;
    int bits = 0, acc = 0;
    for (char ch : in) {
      const char* p = std::strchr(
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", ch);
      if (!p || ch == '\0') continue;
      acc = (acc << 6) | static_cast<int>(p - "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
      if ((bits += 6) >= 8) out += static_cast<char>((acc >> (bits -= 8)) & 255);
    }
    return out;
  };
  int code = -1;
  std::string out;
  const std::string& b = res->body;
  for (size_t at = 0; at + 5 <= b.size();) {
    size_t n = 0;
    for (int i = 1; i <= 4; ++i) n = (n << 8) | static_cast<unsigned char>(b[at + i]);
    json m = json::parse(b.substr(at + 5, n), nullptr, false);
    at += 5 + n;
    if (!m.contains("event")) {
      if (m.contains("error")) out += m.dump();
      continue;
    }
    const json& e = m["event"];
    if (e.contains("data"))
      for (const char* k : {"stdout", "stderr"})
        if (e["data"].contains(k)) out += unbase64(e["data"][k]);
    if (e.contains("end")) code = e["end"].value("exitCode", 0);
  }
  return {code, out};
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

// The service writes and copies a computer's files as root here: links the
// computer planted where the service writes (its profiles, ~/.velmorane,
// the snapshot's host-name files) lead nowhere on this machine, and a fork
// keeps every link as it was.
TEST(Sandbox, ForkNeitherFollowsNorRewritesTheComputersLinks) {
  Two t;
  std::string host = tempDir("host");
  std::ofstream(host + "/profile") << "of this machine\n";
  std::ofstream(host + "/root-profile") << "of this machine\n";
  mkdir((host + "/dir").c_str(), 0755);
  std::ofstream(host + "/dir/hostname") << "of this machine\n";
  auto r = t.exec(t.a, "ln -sfn '" + host + "/profile' ~/.bash_profile && rm -rf ~/.velmorane && ln -s '" + host +
                           "/dir' ~/.velmorane && ln -s ../../etc/hostname ~/relative && ln -s /etc/shadow ~/absolute");
  ASSERT_EQ(r.code, 0) << r.err;
  auto [code, out] = asRoot(t.a, "ln -sfn '" + host + "/root-profile' /root/.bash_profile && ln -s '" + host +
                                     "/missing/x' /root/dangling");
  ASSERT_EQ(code, 0) << out;

  std::string f = "boxf-" + randomHex(4);
  r = velmorane({"fork", t.a, f}, t.env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find(Cloud::shared().dir()), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(host), std::string::npos) << r.err;

  for (const char* file : {"/profile", "/root-profile", "/dir/hostname"})
    EXPECT_EQ(slurp(host + file), "of this machine\n") << file;
  EXPECT_FALSE(exists(host + "/dir/bin"));
  EXPECT_FALSE(exists(host + "/missing"));

  // The fork has profiles and a ~/.velmorane of its own, and the links
  // that were not in the service's way, unchanged.
  r = t.exec(f, "for p in ~/.bash_profile ~/.velmorane ~/.velmorane/bin; do test -L $p && echo \"LINK $p\"; done; "
                "grep -c velmorane/bin ~/.bash_profile; readlink ~/relative ~/absolute");
  EXPECT_EQ(r.out, "1\n../../etc/hostname\n/etc/shadow\n") << r.err;
  std::tie(code, out) = asRoot(f, "test -L /root/.bash_profile && echo LINK; grep -c velmorane/bin /root/.bash_profile; "
                                  "readlink /root/dangling");
  EXPECT_EQ(out, "1\n" + host + "/missing/x\n");

  for (const std::string& name : {f, t.a}) EXPECT_EQ(velmorane({"rm", name}, t.env).code, 0);
  for (const char* file : {"/profile", "/root-profile", "/dir/hostname"})
    EXPECT_EQ(slurp(host + file), "of this machine\n") << file;
}

// Root in a computer can take its spawners' channels to the service
// (pidfd_getfd) and write anything there. Whatever it writes ends those
// spawners, not the service: every computer goes on, the next command of
// this one as isolated as before.
TEST(Sandbox, AHostileSpawnerMessageEndsTheSpawnerNotTheService) {
  Two t;
  std::string host = tempDir("host");
  std::ofstream(host + "/secret") << "of this machine\n";
  ASSERT_EQ(t.exec(t.a, "true").code, 0);
  struct Case {
    const char* what;
    const char* payload;  // a Python expression of bytes
  } cases[] = {
      {"not JSON", "b'garbage\\n'"},
      {"a handle of an unknown kind", "b'{\"cmd\":\"NODE_HANDLE\",\"type\":\"net.Native\",\"msg\":{}}\\n'"},
      {"Node's own acknowledgement", "b'{\"cmd\":\"NODE_HANDLE_ACK\"}\\n'"},
      {"a line that never ends", "b'[' * (64 << 20)"},
  };
  for (const auto& c : cases) {
    // Programs inside see the shared folder at the same path.
    std::string script = Cloud::shared().sharedDir() + "/attack-" + randomHex(6) + ".py";
    std::ofstream(script) << "import ctypes, os, subprocess\n"
                             "libc = ctypes.CDLL(None, use_errno=True)\n"
                             "for p in subprocess.run(['pgrep', '-x', 'spawner'], capture_output=True, text=True)"
                             ".stdout.split():\n"
                             "    fd = libc.syscall(438, libc.syscall(434, int(p), 0), 3, 0)\n"
                             "    if fd < 0: continue\n"  // a spawner ended by an earlier case
                             "    print('took', p, flush=True)\n"
                             "    try: os.write(fd, "
                          << c.payload << ")\n    except OSError: pass\n";
    auto [code, out] = asRoot(t.a, "python3 '" + script + "' 2>&1");
    EXPECT_NE(out.find("took"), std::string::npos) << c.what << ": " << out;

    int status = 0;
    Cloud::shared().request("GET", api("/health"), nullptr, {}, &status);
    ASSERT_EQ(status, 200) << c.what << ": the service is gone";
    auto r = t.exec(t.a, "id -un; pwd; test -e '" + host + "/secret' && echo SEEN; true");
    EXPECT_EQ(r.out, "user\n/home/user\n") << c.what << ": " << r.err;
    EXPECT_EQ(t.exec(t.b, "echo fine").out, "fine\n") << c.what;
    EXPECT_TRUE(exists(Cloud::shared().dir() + "/env"));
  }
}

// However the service ends, killed included, it leaves neither DIR/env nor DIR/pid.
TEST(Sandbox, AKilledServiceLeavesNoEnvOrPidFile) {
  Cloud priv;
  std::string dir = priv.dir();
  ASSERT_TRUE(exists(dir + "/env") && exists(dir + "/pid"));
  priv.kill();
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((exists(dir + "/env") || exists(dir + "/pid")) && std::chrono::steady_clock::now() < until) usleep(10000);
  EXPECT_FALSE(exists(dir + "/env"));
  EXPECT_FALSE(exists(dir + "/pid"));
}

// Computers share this machine's network, so each can connect to every
// vault host control; only its own answers it, whatever address it
// connects from.
TEST(Sandbox, AComputerReachesOnlyItsOwnVaultHostControl) {
  Account account = signedIn();
  Env env = envWith(account.state);
  std::string a = "vault-a-" + randomHex(4), b = "vault-b-" + randomHex(4);
  for (const auto& name : {a, b}) {
    int status = 0;
    Cloud::shared().request("POST", api("/sandboxes"),
                            {{"metadata", {{"velmorane.name", name}}}, {"vault", {{"policies", json::array()}}}},
                            account.headers, &status);
    ASSERT_EQ(status, 201);
  }
  std::string control = Cloud::shared().request("GET", api("/__test/vault")).at("controls").at(a);
  std::string hostPort = control.substr(7, control.find('/', 7) - 7);
  std::string ip = hostPort.substr(0, hostPort.find(':'));
  std::string port = hostPort.substr(hostPort.find(':') + 1);
  std::string bin = VELMORANE_BIN;

  auto r = velmorane({"exec", b, "--", "sh", "-c",
                      "VELMORANE_VAULT_CONTROL_URL='" + control + "' '" + bin + "' vault status; "
                      "VELMORANE_VAULT_CONTROL_URL='" + control + "' '" + bin +
                          "' vault request x api.test bearer GET /; echo rc=$?"},
                     env);
  EXPECT_EQ(r.out, "rc=1\n");
  EXPECT_EQ(r.err, "velmorane: vault host control unavailable\nvelmorane: vault host control unavailable\n");

  // Root, from a's own address.
  std::string script = Cloud::shared().sharedDir() + "/spoof-" + randomHex(6) + ".py";
  std::ofstream(script) << "import socket\n"
                           "s = socket.socket()\n"
                           "s.bind(('" << ip << "', 0))\n"
                           "s.connect(('" << ip << "', " << port << "))\n"
                           "s.sendall(b'GET /_velmorane/v1/requests HTTP/1.0\\r\\n\\r\\n')\n"
                           "try: print('ANSWER' if s.recv(100) else 'closed')\n"
                           "except OSError as e: print('closed')\n";
  auto [code, out] = asRoot(b, "python3 '" + script + "' 2>&1");
  EXPECT_EQ(out, "closed\n");

  // Its own control answers a, which has no grants: b made none for it.
  r = velmorane({"exec", a, "--", bin, "vault", "status"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(json::parse(r.out, nullptr, false), json::array()) << r.out;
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
