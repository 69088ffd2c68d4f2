#include "update/replace.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <set>

#include <gtest/gtest.h>

#include "platform/file_lock.h"
#include "update/test_files.h"

namespace update {
namespace {

using testing::slurp;

void put(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

std::set<std::string> names(const std::string& dir) {
  std::set<std::string> out;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = readdir(d))
    if (std::string n = e->d_name; n != "." && n != "..") out.insert(n);
  closedir(d);
  return out;
}

class Replace : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp.path.empty());
    dir = tmp.path;
    path = dir + "/velmorane";
    put(path, "old program");
    chmod(path.c_str(), 0755);
  }
  testing::TempDir tmp;
  std::string dir, path;
};

TEST_F(Replace, NewFileInPlaceOldOneKeptUntilTheNextUpdate) {
  umask(077);  // the new program is runnable by all whatever the umask
  ASSERT_FALSE(replaceBinary(path, "new program"));
  umask(022);
  EXPECT_EQ(slurp(path), "new program");
  EXPECT_EQ(slurp(path + ".old"), "old program");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(names(dir), (std::set<std::string>{"velmorane", "velmorane.lock", "velmorane.old"}));

  ASSERT_FALSE(replaceBinary(path, "newer program"));
  EXPECT_EQ(slurp(path), "newer program");
  EXPECT_EQ(slurp(path + ".old"), "new program");
  EXPECT_EQ(names(dir), (std::set<std::string>{"velmorane", "velmorane.lock", "velmorane.old"}));
}

// Two updates at once: the second waits its turn, touching nothing, and
// then finds the release in place and keeps the backup of the program
// before it.
TEST_F(Replace, UpdatesTakeTurnsAndTheSameBytesTwiceKeepTheBackup) {
  auto turn = platform::FileLock::acquire(path + ".lock");
  ASSERT_TRUE(turn.ok());
  auto waiting = std::async(std::launch::async, [&] { return replaceBinary(path, "new program"); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_EQ(slurp(path), "old program");
  EXPECT_EQ(names(dir), (std::set<std::string>{"velmorane", "velmorane.lock"}));
  turn.value().release();
  EXPECT_FALSE(waiting.get());
  EXPECT_EQ(slurp(path), "new program");

  ASSERT_FALSE(replaceBinary(path, "new program"));
  EXPECT_EQ(slurp(path), "new program");
  EXPECT_EQ(slurp(path + ".old"), "old program");
}

TEST_F(Replace, ALeftoverLinkAtTheNewNameIsReplacedNotFollowed) {
  std::string victim = dir + "/victim";
  put(victim, "someone else's file");
  ASSERT_EQ(symlink(victim.c_str(), (path + ".new").c_str()), 0);
  ASSERT_FALSE(replaceBinary(path, "new program"));
  EXPECT_EQ(slurp(victim), "someone else's file");
  EXPECT_EQ(slurp(path), "new program");
}

// Each failure leaves the program in place and no half-written file.
TEST_F(Replace, FailuresLeaveTheProgramInPlace) {
  // The new file can't be made: a directory holds its name.
  ASSERT_EQ(mkdir((path + ".new").c_str(), 0700), 0);
  EXPECT_TRUE(replaceBinary(path, "new program"));
  EXPECT_EQ(slurp(path), "old program");
  rmdir((path + ".new").c_str());

  // The old program can't be moved aside: a full directory holds ".old".
  ASSERT_EQ(mkdir((path + ".old").c_str(), 0700), 0);
  put(path + ".old/x", "x");
  EXPECT_TRUE(replaceBinary(path, "new program"));
  EXPECT_EQ(slurp(path), "old program");
  EXPECT_EQ(names(dir), (std::set<std::string>{"velmorane", "velmorane.lock", "velmorane.old"}));

  // The program's own name is gone (a path that doesn't exist).
  EXPECT_TRUE(replaceBinary(dir + "/nothing/velmorane", "new program"));
}

}  // namespace
}  // namespace update
