/*
 * Exercises directory creation and atomic replacement on the real file system, under a scratch
 * directory of random name. A core::Error tests true when it holds a failure, so ASSERT_FALSE
 * around a call means that it succeeded.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/random.h"
#include "platform/paths.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

struct Scratch {
  // Only named here, not created: the tests make it or leave it missing, and remove_all accepts
  // either.
  fs::path dir = fs::path(tempDir()) / ("files-test-" + *core::randomHex(6));
  ~Scratch() { fs::remove_all(dir); }
};

std::string read(const fs::path& p) {
  // Binary, so that line ends reach the comparison unchanged.
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Files, MakesNestedDirectoriesOnceAndAgain) {
  Scratch s;
  std::string nested = (s.dir / "a" / "b" / "c").string();
  ASSERT_FALSE(makePrivateDirs(nested));
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_FALSE(makePrivateDirs(nested));
}

// The second write replaces the first whole (a rename onto an existing
// file, which some systems refuse), bytes unchanged, nothing left beside it.
TEST(Files, AtomicWritesReplaceTheFileAndLeaveNothingBehind) {
  Scratch s;
  ASSERT_FALSE(makePrivateDirs(s.dir.string()));
  std::string path = (s.dir / "state.json").string();
  ASSERT_FALSE(writeFileAtomic(path, "first\n", 0600));
  // The length is given because the text holds a NUL. CR LF and 0x1a are bytes that a text-mode
  // write or read could alter.
  std::string second("line\r\nnul\0end\n\x1a", 15);
  ASSERT_FALSE(writeFileAtomic(path, second, 0600));
  EXPECT_EQ(read(path), second);
  int entries = 0;
  for (const auto& e : fs::directory_iterator(s.dir)) {
    (void)e;
    ++entries;
  }
  // Only state.json itself may remain; a leftover temporary file would make it 2.
  EXPECT_EQ(entries, 1);
}

TEST(Files, AtomicWriteIntoAMissingDirectoryFails) {
  Scratch s;
  core::Error e = writeFileAtomic((s.dir / "none" / "state.json").string(), "x", 0600);
  ASSERT_TRUE(e);
  // The message has to name the directory that was missing.
  EXPECT_NE(e.message().find("none"), std::string::npos) << e.message();
}

}  // namespace
}  // namespace platform
