/*
 * Holds the state lock like a running save, starts a logout on a second thread, and finishes the
 * save once the kernel shows the logout waiting. The state file must then be gone, which shows
 * that the removal came after the write.
 */
#include "auth/auth_cmd.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/scoped_env.h"
#include "state/state.h"

namespace auth {
namespace {

// Whether some flock waits for the lock file at path, as the kernel lists it.
bool someoneWaitsFor(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  std::string line;
  // /proc/locks names a lock's file as major:minor:inode followed by a blank. The colon and the
  // blank keep inode 12 from matching 112 or 123.
  std::string inode = ":" + std::to_string(st.st_ino) + " ";
  while (std::getline(locks, line))
    if (line.find("-> FLOCK") != std::string::npos && line.find(inode) != std::string::npos) return true;
  return false;
}

TEST(Logout, ASaveUnderWayFinishesFirstAndTheSignOutStands) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("auth-cmd-test-" + std::to_string(getpid()));
  core::testing::ScopedEnv config("VELMORANE_CONFIG_DIR", dir.string());
  state::State st;
  st.Token = state::Token{"at", "rt", 3600, std::chrono::system_clock::now() + std::chrono::hours(1)};
  st.TeamID = "team";
  ASSERT_FALSE(st.save());

  // Another run is saving: it holds the lock and has read the file.
  auto lock = state::lockState();
  ASSERT_TRUE(lock.ok()) << lock.error().message();
  // Set when logout returns, so that the loop below ends even if logout never waits for the lock.
  std::atomic<bool> done{false};
  core::Outcome out;
  std::thread logout([&] {
    out = authCmd("logout", {}, false);
    done = true;
  });
  while (!done && !someoneWaitsFor(state::statePath() + ".lock")) std::this_thread::yield();
  EXPECT_FALSE(st.saveLocked());
  lock->release();
  logout.join();

  EXPECT_FALSE(out.err) << out.err.message();
  EXPECT_EQ(out.code, 0);
  EXPECT_FALSE(std::filesystem::exists(state::statePath())) << "the save wrote the token back after the sign-out";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace auth
