/*
 * Drives a live watch on a pseudo-terminal through twenty quick size changes and checks that the
 * callback ends at the last size, runs fewer than twenty times, and that stopping puts the
 * signal's default action back.
 */
#include "platform/resize_watch.h"

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace platform {
namespace {

void setSize(int fd, int cols, int rows) {
  struct winsize ws {};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  ioctl(fd, TIOCSWINSZ, &ws);
}

TEST(ResizeWatch, ABurstOfResizesEndsInTheFinalSize) {
  struct winsize ws {};
  ws.ws_col = 80;
  ws.ws_row = 24;
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  // The callback runs on the watch's own thread, so mu guards seen.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<TermSize> seen;
  auto watch = ResizeWatch::start(slave, {80, 24}, [&](TermSize s) {
    std::lock_guard lock(mu);
    seen.push_back(s);
    cv.notify_all();
  });
  ASSERT_TRUE(watch);
  for (int i = 1; i <= 20; ++i) {
    setSize(master, 80 + i, 24 + i);
    // The pseudo-terminal isn't this process's controlling terminal, so resizing it sends no
    // SIGWINCH here.
    raise(SIGWINCH);
  }
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] {
      // The last step, i = 20, gives 80 + 20 = 100 columns and 24 + 20 = 44 rows.
      return !seen.empty() && seen.back().cols == 100 && seen.back().rows == 44;
    }));
    EXPECT_LT(seen.size(), 20u) << "a burst is coalesced";
  }
  watch->stop();
  // Stopped: the earlier disposition is back and nothing calls any more.
  struct sigaction now {};
  sigaction(SIGWINCH, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  close(master);
  close(slave);
}

}  // namespace
}  // namespace platform
