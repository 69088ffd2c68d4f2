// velmorane cp against the local service: files of every size class up and
// down byte for byte, the directory and last-computer forms, names the shell
// must not read, the errors, and the progress line on a terminal only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "harness.h"
#include "local_files.h"

namespace {

using e2e::listDir;
using e2e::slurp;
using e2e::spill;
using e2e::Account;
using e2e::velmorane;
using nlohmann::json;

constexpr uint64_t part = 94371840;

// A file of size bytes where no two 1 MiB blocks are alike, so parts joined
// in the wrong order or twice can't pass for the original.
void makeFile(const std::string& path, uint64_t size) {
  std::mt19937_64 rng{size};
  std::string block(1 << 20, '\0');
  for (size_t i = 0; i + 8 <= block.size(); i += 8) {
    uint64_t v = rng();
    std::memcpy(block.data() + i, &v, 8);
  }
  std::ofstream out(path, std::ios::binary);
  for (uint64_t done = 0, n = 0; done < size; n++) {
    std::memcpy(block.data(), &n, sizeof n);
    size_t len = static_cast<size_t>(std::min<uint64_t>(block.size(), size - done));
    out.write(block.data(), static_cast<std::streamsize>(len));
    done += len;
  }
}

std::string sha256(const std::string& path) {
  std::string quoted = "'";
  for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  std::string out;
  if (FILE* p = popen(("sha256sum " + quoted).c_str(), "r")) {
    char buf[128];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out.substr(0, 64);
}

uint64_t fileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

int posts() {
  json r = e2e::requests().at("sandbox");
  return r.contains("POST /files") ? r.at("POST /files").get<int>() : 0;
}

using e2e::Remote;

Remote remoteDir(const std::string& computer) { return e2e::remoteDir(computer, "cp-remote-" + e2e::randomHex(4)); }

// A signed-in account with one running computer and a config directory.
struct Box {
  Account account = e2e::signedIn();
  std::string name = "box-" + e2e::randomHex(6);
  json record = e2e::create(account, name);
  e2e::Env env = e2e::envWith(account.state);
};

TEST(Cp, EverySizeGoesUpAndComesBackByteForByte) {
  Box box;
  std::string local = e2e::tempDir("cp-local");
  Remote remote = remoteDir(box.name);
  // Each remote name is one the shell would split, expand or run if it
  // reached it unquoted; the two-part one goes through the join command.
  struct Case {
    uint64_t size;
    int requests;
    std::string remoteName;
  } cases[] = {
      {0, 1, "empty file"},
      {1234, 1, "-small 'q' \"d\".txt"},
      {part, 1, "exact;$(touch pwned).bin"},
      {part + 1, 2, "-over `touch pwned` $HOME 'it''s'.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remoteName);
    std::string src = local + "/src-" + std::to_string(c.size);
    makeFile(src, c.size);
    std::string dest = remote.there + "/" + c.remoteName, destHere = remote.here + "/" + c.remoteName;
    e2e::resetRequests();
    auto up = velmorane({"cp", src, box.name + ":" + dest}, box.env);
    ASSERT_EQ(up.code, 0) << up.err;
    EXPECT_EQ(up.err, "") << "nothing but errors on a pipe";
    EXPECT_EQ(up.out, "");
    EXPECT_EQ(posts(), c.requests);
    EXPECT_EQ(fileSize(destHere), c.size);
    EXPECT_EQ(sha256(destHere), sha256(src));

    std::string back = local + "/back-" + std::to_string(c.size);
    auto down = velmorane({"cp", box.name + ":" + dest, back}, box.env);
    ASSERT_EQ(down.code, 0) << down.err;
    EXPECT_EQ(down.err, "");
    EXPECT_EQ(sha256(back), sha256(src));
    unlink(back.c_str());
    unlink(src.c_str());
  }
  std::vector<std::string> left = listDir(remote.here);
  for (const auto& n : left) EXPECT_EQ(n.find(".vl-part-"), std::string::npos) << "parts are removed: " << n;
  EXPECT_EQ(left.size(), 4u);
  EXPECT_FALSE(exists(e2e::homeOf(box.name) + "/pwned"));
  EXPECT_FALSE(exists(remote.here + "/pwned"));
}

TEST(Cp, DirectoryFormsAndTheComputerUsedLast) {
  Box box;
  std::string local = e2e::tempDir("cp-local");
  Remote remote = remoteDir(box.name);
  spill(local + "/notes.txt", "my notes\n");

  // Into a remote directory named with a slash, and into the home when the path is empty.
  ASSERT_EQ(velmorane({"cp", local + "/notes.txt", box.name + ":" + remote.there + "/"}, box.env).code, 0);
  EXPECT_EQ(slurp(remote.here + "/notes.txt"), "my notes\n");
  auto toHome = velmorane({"cp", local + "/notes.txt", box.name + ":"}, box.env);
  ASSERT_EQ(toHome.code, 0) << toHome.err;
  EXPECT_EQ(slurp(e2e::homeOf(box.name) + "/notes.txt"), "my notes\n");

  // Down into a local directory, under the remote file's name.
  spill(remote.here + "/a.log", "log line\n");
  std::string into = local + "/into";
  mkdir(into.c_str(), 0755);
  ASSERT_EQ(velmorane({"cp", box.name + ":" + remote.there + "/a.log", into}, box.env).code, 0);
  EXPECT_EQ(slurp(into + "/a.log"), "log line\n");
  // A name beyond ASCII, also where the reply names the file.
  const std::string named = "na\xc3\xafve \xe2\x98\x83.log";
  spill(remote.here + "/" + named, "snow\n");
  auto down = velmorane({"cp", box.name + ":" + remote.there + "/" + named, into}, box.env);
  ASSERT_EQ(down.code, 0) << down.err;
  EXPECT_EQ(slurp(into + "/" + named), "snow\n");

  // ":path" is the computer used last, also when there are others; cp
  // itself never changes which that is.
  std::string second = "second-" + e2e::randomHex(6);
  e2e::create(box.account, second);
  json state = box.account.state;
  state["last"] = box.name;
  e2e::writeState(box.env, state);
  auto fromLast = velmorane({"cp", ":notes.txt", local + "/from-last.txt"}, box.env);
  ASSERT_EQ(fromLast.code, 0) << fromLast.err;
  EXPECT_EQ(slurp(local + "/from-last.txt"), "my notes\n");
  Remote onSecond = remoteDir(second);
  ASSERT_EQ(velmorane({"cp", local + "/notes.txt", second + ":" + onSecond.there + "/second.txt"}, box.env).code, 0);
  EXPECT_EQ(slurp(onSecond.here + "/second.txt"), "my notes\n");
  EXPECT_FALSE(exists(remote.here + "/second.txt"));
  json after = e2e::readState(box.env);
  EXPECT_EQ(after.value("last", ""), box.name);
  EXPECT_FALSE(after.contains("known") && after.at("known").contains(box.name)) << "no connection remembered";
}

TEST(Cp, Errors) {
  Box box;
  std::string local = e2e::tempDir("cp-local");
  spill(local + "/a", "a");
  const std::string exactlyOne = "velmorane: exactly one of SRC and DST must be on a computer (name:path or :path)\n";
  for (auto args : std::vector<std::vector<std::string>>{
           {"cp", local + "/a", local + "/b"}, {"cp", "a:b", "c:d"}, {"cp", box.name + ":x", ":y"}}) {
    auto r = velmorane(args, box.env);
    EXPECT_EQ(r.code, 1) << args[1];
    EXPECT_EQ(r.err, exactlyOne) << args[1];
  }

  auto missing = velmorane({"cp", box.name + ":no such/file", local + "/got"}, box.env);
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "velmorane: download no such/file: 404 Not Found {\"code\":404,\"message\":\"file not found: no such/file\"}\n");
  EXPECT_FALSE(exists(local + "/got")) << "nothing created for a refusal";

  auto unreadable = velmorane({"cp", local + "/none", box.name + ":x"}, box.env);
  EXPECT_EQ(unreadable.code, 1);
  EXPECT_EQ(unreadable.err, "velmorane: open " + local + "/none: No such file or directory\n");

  e2e::change(box.name, {{"state", "paused"}});
  auto stopped = velmorane({"cp", local + "/a", box.name + ":a"}, box.env);
  EXPECT_EQ(stopped.code, 1);
  EXPECT_EQ(stopped.err, "velmorane: " + box.name + " is stopped; wake it with `velmorane start " + box.name + "`\n");
}

TEST(Cp, AFailedJoinNamesTheFileAndSaysWhy) {
  Box box;
  std::string local = e2e::tempDir("cp-local");
  makeFile(local + "/big", part + 1);
  // The parts arrive, but the joined file can't be written where a directory stands.
  Remote remote = remoteDir(box.name);
  std::string dest = remote.here + "/taken";
  mkdir(dest.c_str(), 0755);
  mkdir((dest + "/big").c_str(), 0755);
  auto r = velmorane({"cp", local + "/big", box.name + ":" + remote.there + "/taken/big"}, box.env);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("velmorane: upload " + local + "/big: joining parts: exit code 1 ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("Is a directory"), std::string::npos) << r.err;
}

TEST(Cp, ProgressShowsOnATerminalAndIsClearedAtTheEnd) {
  Box box;
  std::string local = e2e::tempDir("cp-local");
  Remote remote = remoteDir(box.name);
  std::string fifo = local + "/feed";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Read and write ends at once, so opening never waits for the copy.
  int feed = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(feed, 0);
  e2e::Env env = box.env;
  env.erase("NO_COLOR");
  env["TERM"] = "xterm-256color";
  e2e::Pty pty({"cp", fifo, box.name + ":" + remote.there + "/fed"}, env);
  // The line appears once the copy has run a moment: keep it fed till then.
  std::string chunk(64 << 10, 'z');
  uint64_t sent = 0;
  bool shown = false;
  for (int i = 0; i < 2000 && !shown; i++) {
    ssize_t n = write(feed, chunk.data(), chunk.size());
    if (n > 0) sent += static_cast<uint64_t>(n);
    shown = pty.waitFor("/s", std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(shown) << pty.output();
  close(feed);
  EXPECT_EQ(pty.wait(), 0) << pty.output();
  const std::string& out = pty.output();
  EXPECT_NE(out.find("\r\033[2K  "), std::string::npos) << out;
  EXPECT_NE(out.find(" MiB/s"), std::string::npos) << out;
  std::string clear = "\r\033[2K";
  ASSERT_GE(out.size(), clear.size());
  EXPECT_EQ(out.substr(out.size() - clear.size()), clear) << "the line is cleared at the end";
  EXPECT_EQ(fileSize(remote.here + "/fed"), sent);
}

}  // namespace
