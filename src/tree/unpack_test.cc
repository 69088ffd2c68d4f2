/*
 * Feeds unpack archives built in memory and looks at what is on disk afterwards. One archive mixes
 * harmless members with ones that aim outside the target, by path, by link or through a link
 * already there; the test expects those to be skipped while the call itself succeeds. The other
 * test breaks the stream, by a lost connection or by bytes that are no tar, and expects an error.
 */
#include "tree/unpack.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tree/fixtures_test.h"
#include "tree/snapshot_test.h"

namespace tree {
namespace {

namespace fs = std::filesystem;

using testing::Member;
using testing::Scratch;
using testing::tarOf;

// The bytes of a stream; with cut, the connection is lost after that many.
Source from(std::string bytes, size_t cut = std::string::npos) {
  // at lives in the closure, so each call carries on where the last one stopped. Reaching the end
  // gives 0 without a cut but an error with one, so a lost connection can't pass for a finished
  // stream.
  return [bytes = std::move(bytes), cut, at = size_t{0}](char* buf, size_t cap) mutable -> core::Result<size_t> {
    size_t end = std::min(cut, bytes.size());
    if (at == end && cut != std::string::npos) return core::Error("connection lost");
    size_t n = std::min(cap, end - at);
    std::memcpy(buf, bytes.data() + at, n);
    at += n;
    return n;
  };
}

TEST(Unpack, NothingLandsOutsideTheTargetWhateverTheArchiveSays) {
  Scratch s;
  std::string root = s.dir + "/root";
  fs::create_directory(root);
  fs::create_directory(s.dir + "/sub");  // where a link inside could lead
  std::ofstream(s.dir + "/sub-file") << "outside";
  fs::create_symlink(s.dir, root + "/was-there");  // the user's own link, in the target already
  std::string tar = tarOf({
      {"ok.txt", AE_IFREG, "fine"},
      {"/" + s.dir.substr(1) + "/absolute.txt", AE_IFREG, "abs"},
      {"../climbed.txt", AE_IFREG, "up"},
      {"a/../../climbed2.txt", AE_IFREG, "up"},
      {"out", AE_IFLNK, "", "../sub"},
      {"abs", AE_IFLNK, "", s.dir + "/sub"},
      // A link that stays inside, then a member written through it: the
      // link is taken, the write through it is not.
      {"dir", AE_IFDIR},
      {"via", AE_IFLNK, "", "dir"},
      {"via/through.txt", AE_IFREG, "through"},
      {"s", AE_IFLNK, "", "."},
      {"t", AE_IFLNK, "", "s/.."},
      {"twin", AE_IFREG, "", "../../etc/passwd", true},
      {"was-there/sub/planted", AE_IFREG, "planted"},
      {"pre-twin", AE_IFREG, "", "was-there/sub-file", true},
      {"dev", AE_IFCHR},
  });
  std::vector<std::string> skipped;
  core::Error err = unpack(from(tar), root, true, skipped);
  ASSERT_FALSE(err) << err.message();

  EXPECT_EQ(testing::snapshot(s.dir + "/sub").size(), 0u);
  for (const char* outside : {"absolute.txt", "climbed.txt", "climbed2.txt"})
    EXPECT_FALSE(fs::exists(s.dir + "/" + outside)) << outside;
  auto got = testing::snapshot(root);
  EXPECT_EQ(got["ok.txt"], "file 0644 fine");
  EXPECT_EQ(got["via"], "link -> dir");
  EXPECT_EQ(got["s"], "link -> .");
  for (const char* refused : {"out", "abs", "t", "twin", "dev", "via/through.txt", "dir/through.txt", "pre-twin"})
    EXPECT_EQ(got.count(refused), 0u) << refused;
  EXPECT_FALSE(fs::exists(s.dir + "/sub/planted"));
  // Of the 15 members only ok.txt, dir, via and s are taken; the other 11 leave one line each.
  EXPECT_EQ(skipped.size(), 11u);
  for (const auto& line : skipped) EXPECT_NE(line.find(": "), std::string::npos) << line;
}

TEST(Unpack, ACutOrForeignStreamIsAnError) {
  Scratch s;
  // The cut at 20000 falls inside the 65536 bytes of a.txt, so the stream breaks off before that
  // file is complete.
  std::string tar = tarOf({{"a.txt", AE_IFREG, std::string(64 * 1024, 'a')}, {"b.txt", AE_IFREG, "b"}});
  struct Case {
    const char* what;
    Source in;
    const char* error;
  } cases[] = {
      {"lost mid-file", from(tar, 20000), "connection lost"},
      {"not tar", from(std::string(4096, 'z')), "tar: "},
  };
  for (const auto& c : cases) {
    std::string root = s.dir + "/" + c.what;
    fs::create_directory(root);
    std::vector<std::string> skipped;
    core::Error err = unpack(c.in, root, true, skipped);
    ASSERT_TRUE(err) << c.what;
    // unpack prefers the source's own error to the library's, so the first case gets its message
    // without "tar: " in front.
    EXPECT_NE(err.message().find(c.error), std::string::npos) << c.what << ": " << err.message();
  }
}

}  // namespace
}  // namespace tree
