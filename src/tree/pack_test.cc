/*
 * Packs a small tree into a string, unpacks that into a fresh directory and compares snapshots of
 * the two, so pack and unpack are checked against each other rather than against fixed bytes.
 * Entries that pack leaves out are taken from the expected snapshot first. A second test has the
 * sink refuse its bytes and expects an error.
 */
#include "tree/pack.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tree/fixtures_test.h"
#include "tree/snapshot_test.h"
#include "tree/unpack.h"

namespace tree {
namespace {

namespace fs = std::filesystem;

using testing::Scratch;

// The stream is a temporary, closed at the end of its statement, so the file is written before its
// mode is set; setting it explicitly keeps the umask out of the result.
void put(const std::string& path, const std::string& bytes, fs::perms mode) {
  std::ofstream(path, std::ios::binary) << bytes;
  fs::permissions(path, mode);
}

// Unpacks bytes into a fresh directory under root; returns that directory.
std::string unpackAll(const std::string& bytes, const std::string& into, std::vector<std::string>& skipped,
                      core::Error& err) {
  fs::create_directory(into);
  size_t at = 0;
  err = unpack(
      [&](char* buf, size_t cap) -> core::Result<size_t> {
        // Once at reaches the size this is 0, which unpack takes as the end of the stream.
        size_t n = std::min(cap, bytes.size() - at);
        std::memcpy(buf, bytes.data() + at, n);
        at += n;
        return n;
      },
      into, true, skipped);
  return into;
}

TEST(Pack, ATreeComesBackAsItWasLeavingOutWhatPointsOutside) {
  Scratch s;
  std::string src = s.dir + "/src";
  fs::create_directories(src + "/a b/c'd \"e\"");
  fs::create_directory(src + "/empty");
  put(src + "/a b/c'd \"e\"/note.txt", "nested\n", fs::perms(0640));
  put(src + "/run.sh", "#!/bin/sh\necho hi\n", fs::perms(0755));
  // 716803 bytes, more than two of unpack's 256 KiB read buffers; the different tail shows whether
  // the last bytes arrive.
  put(src + "/big.bin", std::string(700 * 1024, 'x') + "end", fs::perms(0600));
  put(src + "/setuid", "no", fs::perms(04755));
  fs::permissions(src + "/a b", fs::perms(0700));
  fs::create_symlink("a b/c'd \"e\"", src + "/inside");
  fs::create_symlink("../../etc", src + "/a b/climbs");
  fs::create_symlink("/etc/passwd", src + "/absolute");
  ASSERT_EQ(mkfifo((src + "/fifo").c_str(), 0600), 0);

  std::string stream;
  std::vector<std::string> skipped;
  uint64_t done = 0;
  core::Error err = pack(src, [&](std::string_view b) { stream.append(b); return true; }, skipped,
                         [&](uint64_t n) { done = n; });
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(done, treeBytes(src));
  EXPECT_EQ(skipped.size(), 3u);
  for (const char* left : {"a b/climbs: ", "absolute: ", "fifo: "})
    EXPECT_TRUE(std::any_of(skipped.begin(), skipped.end(), [&](const std::string& l) { return l.rfind(left, 0) == 0; }))
        << left;

  std::vector<std::string> refused;
  std::string out = unpackAll(stream, s.dir + "/out", refused, err);
  ASSERT_FALSE(err) << err.message();
  EXPECT_TRUE(refused.empty());
  auto want = testing::snapshot(src);
  for (const char* gone : {"a b/climbs", "absolute", "fifo"}) want.erase(gone);
  want["setuid"] = "file 0755 no";  // the set-id bit stays behind
  EXPECT_EQ(testing::snapshot(out), want);
  // snapshot lists only what is below the top, so the top's own mode, carried by the member ".",
  // is compared here.
  EXPECT_EQ(fs::status(out).permissions(), fs::status(src).permissions());
}

TEST(Pack, AStoppedSinkStopsThePacking) {
  Scratch s;
  put(s.dir + "/f", std::string(1 << 20, 'y'), fs::perms(0644));
  std::vector<std::string> skipped;
  core::Error err = pack(s.dir, [](std::string_view) { return false; }, skipped);
  EXPECT_TRUE(err);
}

}  // namespace
}  // namespace tree
