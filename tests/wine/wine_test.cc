// The Windows build, run under Wine as a user on Windows runs it, against
// the local service on this side over loopback. scripts/windows builds the
// .exe files and runs this (see wine.h).
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "core/hex.h"
#include "fixtures.h"
#include "harness.h"
#include "local_files.h"
#include "wine.h"

namespace {

using e2e::Cloud;
using e2e::Env;
using e2e::exe;
using e2e::setting;
using e2e::windowsPath;
using nlohmann::json;

// Runs a Windows program under Wine with these arguments.
e2e::Run wine(const std::string& program, const std::vector<std::string>& args, const Env& env,
              const std::string& in = "") {
  std::vector<std::string> argv = {setting("VELMORANE_WINE"), program};
  argv.insert(argv.end(), args.begin(), args.end());
  return e2e::runProgram(argv, env, in);
}

e2e::Run velmorane(const std::vector<std::string>& args, const Env& env, const std::string& in = "") {
  return wine(exe(), args, env, in);
}

std::string sha256Of(const std::string& path) { return core::hexLower(core::sha256(e2e::slurp(path))); }

json test(const std::string& method, const std::string& path, const json& body = nullptr) {
  return Cloud::shared().request(method, e2e::api(path), body);
}

TEST(Wine, VersionNamesTheWindowsBuild) {
  auto r = velmorane({"version", "--json"}, e2e::baseEnv());
  ASSERT_EQ(r.code, 0) << r.err;
  json v = json::parse(r.out);
  EXPECT_EQ(v["platform"], "windows-amd64");
  // Output bytes pass unchanged: no carriage return before the line feed.
  EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
  EXPECT_EQ(velmorane({"version"}, e2e::baseEnv()).out, "velmorane " + v["version"].get<std::string>() + "\n");
}

TEST(Wine, ListsAndExecsInAComputer) {
  auto a = e2e::signedIn();
  std::string name = "win-" + e2e::randomHex(4);
  e2e::create(a, name);
  Env env = e2e::envWith(a.state);

  auto ls = velmorane({"ls", "--json"}, env);
  ASSERT_EQ(ls.code, 0) << ls.err;
  bool listed = false;
  for (const auto& c : json::parse(ls.out)) listed |= c.dump().find(name) != std::string::npos;
  EXPECT_TRUE(listed) << ls.out;

  // Bytes as the command wrote them (a NUL, bare line feeds, no trailing
  // newline), its error output apart, and its exit code.
  auto ex = velmorane({"exec", name, "--", "sh", "-c", "printf 'a\\nb\\0c\\r\\n\\344\\270\\255'; echo oops >&2; exit 7"}, env);
  EXPECT_EQ(ex.code, 7) << ex.err;
  EXPECT_EQ(ex.out, std::string("a\nb\0c\r\n\xe4\xb8\xad", 10));
  EXPECT_NE(ex.err.find("oops\n"), std::string::npos) << ex.err;
}

// Larger than one part of a multipart upload, so the parts must join up.
TEST(Wine, CopiesAFileLargerThanOnePartBothWays) {
  auto a = e2e::signedIn();
  std::string name = "wcp-" + e2e::randomHex(4);
  e2e::create(a, name);
  Env env = e2e::envWith(a.state);
  std::string dir = e2e::tempDir("wine-cp");
  std::string src = dir + "/big.bin";
  {
    std::mt19937_64 rng{42};
    std::string data(94371840 + 4099, '\0');
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
      uint64_t v = rng();
      std::memcpy(&data[i], &v, 8);
    }
    e2e::spill(src, data);
  }
  // A local path with a drive letter and backslashes stays local.
  auto up = velmorane({"cp", windowsPath(src), name + ":/tmp/big.bin"}, env);
  ASSERT_EQ(up.code, 0) << up.err;
  auto back = velmorane({"cp", name + ":/tmp/big.bin", windowsPath(dir + "/back.bin")}, env);
  ASSERT_EQ(back.code, 0) << back.err;
  EXPECT_EQ(sha256Of(dir + "/back.bin"), sha256Of(src));

  // A target in a folder that isn't there fails, and says where.
  auto missing = velmorane({"cp", name + ":/tmp/big.bin", windowsPath(dir + "/no/such/dir/x.bin")}, env);
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("x.bin"), std::string::npos) << missing.err;
}

// A tree with nested and empty folders and names beyond ASCII goes up and
// comes back file for file; the names pass as UTF-8 both ways.
TEST(Wine, CopiesATreeBothWays) {
  namespace fs = std::filesystem;
  auto a = e2e::signedIn();
  std::string name = "wtree-" + e2e::randomHex(4);
  e2e::create(a, name);
  Env env = e2e::envWith(a.state);
  std::string dir = e2e::tempDir("wine-tree");
  std::string top = dir + "/my tree";
  fs::create_directories(top + "/src/app");
  fs::create_directories(top + "/empty");
  e2e::spill(top + "/src/app/main.py", "print('hi')\n");
  e2e::spill(top + "/na\xc3\xafve \xe2\x97\x8f.txt", std::string(300000, 'q'));
  auto [remote, remoteHere] = e2e::remoteDir(name, "wine-tree");

  auto up = velmorane({"cp", "-r", windowsPath(top), name + ":" + remote}, env);
  ASSERT_EQ(up.code, 0) << up.err;
  EXPECT_EQ(e2e::slurp(remoteHere + "/my tree/src/app/main.py"), "print('hi')\n");
  EXPECT_EQ(e2e::slurp(remoteHere + "/my tree/na\xc3\xafve \xe2\x97\x8f.txt"), std::string(300000, 'q'));
  EXPECT_TRUE(fs::is_directory(remoteHere + "/my tree/empty"));

  std::string back = dir + "/back";
  auto down = velmorane({"cp", "-r", name + ":" + remote + "/my tree", windowsPath(back)}, env);
  ASSERT_EQ(down.code, 0) << down.err;
  EXPECT_EQ(e2e::slurp(back + "/src/app/main.py"), "print('hi')\n");
  EXPECT_EQ(e2e::slurp(back + "/na\xc3\xafve \xe2\x97\x8f.txt"), std::string(300000, 'q'));
  EXPECT_TRUE(fs::is_directory(back + "/empty"));
}

// Names beyond ASCII reach the system as they are, not through the ANSI
// code page: a file copied both ways, and the state file in a folder of
// such a name.
TEST(Wine, PathsBeyondAsciiStayWhole) {
  auto a = e2e::signedIn();
  std::string name = "wname-" + e2e::randomHex(4);
  e2e::create(a, name);
  std::string dir = e2e::tempDir("wine-names") + "/J\xc3\xb6s\xc3\xa9 files";
  std::filesystem::create_directories(dir);
  const std::string file = "na\xc3\xafve \xe2\x98\x83.txt";
  e2e::spill(dir + "/" + file, "snow\n");

  Env env = e2e::envWith(a.state);
  auto up = velmorane({"cp", windowsPath(dir + "/" + file), name + ":/tmp/up.txt"}, env);
  ASSERT_EQ(up.code, 0) << up.err;
  auto back = velmorane({"cp", name + ":/tmp/up.txt", windowsPath(dir + "/back " + file)}, env);
  ASSERT_EQ(back.code, 0) << back.err;
  EXPECT_EQ(e2e::slurp(dir + "/back " + file), "snow\n");
  // Down from such a name: into a folder, under that name, and to a plain name.
  auto [remote, remoteHere] = e2e::remoteDir(name, "wine-names");
  e2e::spill(remoteHere + "/" + file, "ice\n");
  std::string into = dir + "/into";
  std::filesystem::create_directories(into);
  auto named = velmorane({"cp", name + ":" + remote + "/" + file, windowsPath(into)}, env);
  ASSERT_EQ(named.code, 0) << named.err;
  EXPECT_EQ(e2e::slurp(into + "/" + file), "ice\n");
  auto plain = velmorane({"cp", name + ":" + remote + "/" + file, windowsPath(dir + "/plain.txt")}, env);
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_EQ(e2e::slurp(dir + "/plain.txt"), "ice\n");

  // The state file in a folder of such a name. (Wine sets %APPDATA% itself
  // for a program started from this side; the folder is named here the
  // other way the program takes it.)
  std::string config = dir + "/App \xe2\x82\xac Data/velmorane";
  std::filesystem::create_directories(config);
  e2e::spill(config + "/state.json", e2e::slurp(env.at("VELMORANE_CONFIG_DIR") + "/state.json"));
  env["VELMORANE_CONFIG_DIR"] = windowsPath(config);
  auto ls = velmorane({"ls", "--json"}, env);
  ASSERT_EQ(ls.code, 0) << ls.err;
  EXPECT_NE(ls.out.find(name), std::string::npos) << ls.out;
}

// The command reads this program's standard input, a pipe here, to its end.
TEST(Wine, ExecPassesStandardInput) {
  auto a = e2e::signedIn();
  std::string name = "win-in-" + e2e::randomHex(4);
  e2e::create(a, name);
  Env env = e2e::envWith(a.state);
  auto cat = velmorane({"exec", "-i", name, "--", "cat"}, env, "line one\nline two");
  EXPECT_EQ(cat.code, 0) << cat.err;
  EXPECT_EQ(cat.out, "line one\nline two");
  auto count = velmorane({"exec", "-i", name, "--", "wc", "-c"}, env, std::string(100000, 'z'));
  EXPECT_EQ(count.code, 0) << count.err;
  EXPECT_EQ(count.out, "100000\n");
}

// A child whose standard error is read while it runs.
struct Live {
  pid_t pid = -1;
  int err = -1;
  std::string seen;

  Live(const std::vector<std::string>& args, const Env& env) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> argv = {setting("VELMORANE_WINE"), exe()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envs;
    for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
    pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(p[1], 2);
      std::vector<char*> a, e;
      for (auto& s : argv) a.push_back(s.data());
      for (auto& s : envs) e.push_back(s.data());
      a.push_back(nullptr);
      e.push_back(nullptr);
      execve(a[0], a.data(), e.data());
      _exit(127);
    }
    close(p[1]);
    err = p[0];
  }
  ~Live() {
    if (err >= 0) close(err);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
  // Reads until text has been written; false when the child closed its end first.
  bool waitFor(const std::string& text) {
    char buf[4096];
    while (seen.find(text) == std::string::npos) {
      ssize_t n = read(err, buf, sizeof buf);
      if (n <= 0) return false;
      seen.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  int wait() {
    waitFor(std::string(1, '\0'));  // the rest, up to the end
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST(Wine, DeviceSignInThenARefresh) {
  Env env = Cloud::shared().env();
  test("POST", "/__test/token-ttl", {{"seconds", 30}});  // due for a refresh at once
  Live login({"auth", "login", "--device"}, env);
  ASSERT_TRUE(login.waitFor("Waiting")) << login.seen;
  auto at = login.seen.find("enter:");
  ASSERT_NE(at, std::string::npos) << login.seen;
  at = login.seen.find_first_not_of(" \r\n", at + 6);
  std::string code = login.seen.substr(at, login.seen.find_first_of(" \r\n", at) - at);
  test("POST", "/__test/device", {{"user_code", code}});
  EXPECT_EQ(login.wait(), 0) << login.seen;
  test("POST", "/__test/token-ttl", {{"seconds", 3600}});
  EXPECT_NE(login.seen.find("Signed in as test@velmorane.test."), std::string::npos) << login.seen;
  json signedIn = e2e::readState(env);
  EXPECT_EQ(signedIn["token"]["expires_in"], 30);

  int before = test("GET", "/__test/refresh-count")["count"];
  auto ls = velmorane({"ls", "--json"}, env);
  ASSERT_EQ(ls.code, 0) << ls.err;
  EXPECT_EQ(test("GET", "/__test/refresh-count")["count"], before + 1);
  json refreshed = e2e::readState(env);
  EXPECT_NE(refreshed["token"]["access_token"], signedIn["token"]["access_token"]);
  EXPECT_EQ(refreshed["token"]["expires_in"], 3600);
}

// Two programs at once, each keeping a different computer's connection in
// the state file: under its lock, neither loses the other's.
TEST(Wine, TwoProgramsAtOnceKeepBothConnections) {
  auto a = e2e::signedIn();
  std::string one = "wlock-a-" + e2e::randomHex(4), two = "wlock-b-" + e2e::randomHex(4);
  e2e::create(a, one);
  e2e::create(a, two);
  Env env = e2e::envWith(a.state);
  e2e::Run first, second;
  std::thread t([&] { first = velmorane({"exec", one, "--", "true"}, env); });
  second = velmorane({"exec", two, "--", "true"}, env);
  t.join();
  ASSERT_EQ(first.code, 0) << first.err;
  ASSERT_EQ(second.code, 0) << second.err;
  std::string known = e2e::readState(env)["known"].dump();
  EXPECT_NE(known.find(one), std::string::npos) << known;
  EXPECT_NE(known.find(two), std::string::npos) << known;
}

// Without --device the browser is started through rundll32, which Wine
// hands to xdg-open on this side: a stand-in that follows the link to the
// loopback callback, as a browser would. The link is printed as well.
TEST(Wine, BrowserSignInThroughRundll32) {
  std::string dir = e2e::tempDir("wine-browser");
  std::string argvLog = dir + "/argv";
  e2e::spill(dir + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + argvLog +
                                    "'\nexec curl -s -L -o /dev/null \"$1\"\n");
  chmod((dir + "/xdg-open").c_str(), 0755);
  Env env = Cloud::shared().env();
  env["PATH"] = dir + ":" + env["PATH"];
  auto r = velmorane({"auth", "login"}, env);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("If it doesn't open, visit:\n  http"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Signed in as test@velmorane.test."), std::string::npos) << r.err;
  EXPECT_NE(e2e::slurp(argvLog).find("code_challenge="), std::string::npos) << "the stand-in browser was used";
  EXPECT_FALSE(e2e::readState(env)["token"]["access_token"].get<std::string>().empty());
}

TEST(Wine, UpdatesItselfFromTheDownloadSite) {
  std::string next = setting("VELMORANE_WINDOWS_NEXT");
  std::string site = "win-" + e2e::randomHex(6);
  std::string root = Cloud::shared().dir() + "/dl/" + site;
  mkdir(root.c_str(), 0755);
  mkdir((root + "/0.2.0").c_str(), 0755);
  e2e::spill(root + "/0.2.0/velmorane-windows-amd64.exe", e2e::slurp(next));
  e2e::spill(root + "/0.2.0/SHA256SUMS", sha256Of(next) + "  velmorane-windows-amd64.exe\n" +
                                             std::string(64, '0') + "  velmorane-linux-amd64\n");
  e2e::spill(root + "/version.json", R"({"latest":"0.2.0","minimum":""})");
  Env env = e2e::baseEnv();
  env["VELMORANE_DL_URL"] = Cloud::shared().url("VELMORANE_DL_URL") + "/" + site;

  std::string installed = e2e::tempDir("wine-install") + "/velmorane.exe";
  e2e::spill(installed, e2e::slurp(exe()));
  std::string before = velmorane({"version"}, env).out;
  ASSERT_NE(before, "velmorane 0.2.0\n");

  auto r = wine(installed, {"update"}, env);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("→ 0.2.0"), std::string::npos) << r.out;
  EXPECT_EQ(e2e::slurp(installed), e2e::slurp(next));
  // The running program could only be moved aside; the next run clears it away.
  EXPECT_EQ(access((installed + ".old").c_str(), F_OK), 0);
  EXPECT_EQ(wine(installed, {"version"}, env).out, "velmorane 0.2.0\n");
  EXPECT_NE(access((installed + ".old").c_str(), F_OK), 0);
}

}  // namespace
