/*
 * Checks positioned reads and writes, reservation and path resolution against real files in a
 * scratch directory of random name, which is removed when each test ends.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "core/random.h"
#include "platform/paths.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

struct Scratch {
  fs::path dir = fs::path(tempDir()) / ("file-io-test-" + *core::randomHex(6));
  Scratch() { fs::create_directories(dir); }
  ~Scratch() { fs::remove_all(dir); }
};

// Offsets past 4 GiB must reach the file whole (the high half of the
// offset is passed apart on some systems); the gap before reads as zeros.
TEST(FileIO, ReadsAndWritesAtOffsetsPastFourGiB) {
  Scratch s;
  std::string path = (s.dir / "sparse").string();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // 5 GiB + 3: if the high 32 bits were lost, the write would land at 1 GiB + 3 instead.
  const std::uint64_t far = (std::uint64_t{5} << 30) + 3;
  EXPECT_EQ(writeAt(fd, "head", 4, 0), 4);
  EXPECT_EQ(writeAt(fd, "tail", 4, far), 4);
  EXPECT_TRUE(reserve(fd, far + 4));
  char buf[8] = {};
  EXPECT_EQ(readAt(fd, buf, 4, far), 4);
  EXPECT_EQ(std::string(buf, 4), "tail");
  EXPECT_EQ(readAt(fd, buf, 4, 0), 4);
  EXPECT_EQ(std::string(buf, 4), "head");
  EXPECT_EQ(readAt(fd, buf, 4, far - 4), 4);
  EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));
  // far + 4 is just past "tail", so a read there gives 0, not an error.
  EXPECT_EQ(readAt(fd, buf, 8, far + 4), 0) << "at the end";
  ::close(fd);
  // Also shows that reserve left the length alone.
  EXPECT_EQ(fs::file_size(path), far + 4);
}

TEST(FileIO, ResolvedPathIsAbsoluteAndNamesTheSameFile) {
  Scratch s;
  fs::path file = s.dir / "f";
  FILE* f = std::fopen(file.string().c_str(), "w");
  ASSERT_TRUE(f);
  std::fclose(f);
  fs::path old = fs::current_path();
  // "f" is relative, so the working directory must be the scratch one while it is resolved; it is
  // restored before Scratch removes that directory.
  fs::current_path(s.dir);
  std::string got = resolvedPath("f");
  fs::current_path(old);
  EXPECT_TRUE(fs::path(got).is_absolute()) << got;
  EXPECT_TRUE(fs::equivalent(got, file)) << got;
}

}  // namespace
}  // namespace platform
