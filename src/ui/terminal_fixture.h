#pragma once
// Test helpers: a pseudo-terminal whose output is collected as it arrives,
// a clock that records waits instead of waiting, and scoped environment.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/clock.h"
#include "core/scoped_env.h"
#include "core/writer.h"

namespace ui::testing {

// Everything readable from fd until end of input.
inline std::string readAll(int fd) {
  std::string out;
  char buf[1024];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

class Pty {
 public:
  explicit Pty(int cols = 80, int rows = 24) {
    struct winsize ws {};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) std::abort();
    // Output processing would turn "\n" into "\r\n" behind the code's back.
    struct termios t {};
    ::tcgetattr(slave, &t);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ::tcsetattr(slave, TCSANOW, &t);
    reader_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(master, buf, sizeof buf);
        std::lock_guard lock(mu_);
        if (n <= 0) {
          closed_ = true;
          cv_.notify_all();
          return;
        }
        out_.append(buf, static_cast<size_t>(n));
        cv_.notify_all();
      }
    });
  }
  ~Pty() {
    ::close(slave);
    reader_.join();
    ::close(master);
  }

  void type(const std::string& keys) { core::writeAll(master, keys); }

  // Waits until the output so far satisfies done, or gives up after a
  // generous guard so a broken test fails instead of hanging.
  bool waitUntil(const std::function<bool(const std::string&)>& done) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return done(out_) || closed_; }) && done(out_);
  }
  bool waitFor(const std::string& needle, size_t from = 0) {
    return waitUntil([&](const std::string& out) { return out.find(needle, from) != std::string::npos; });
  }
  std::string output() {
    std::lock_guard lock(mu_);
    return out_;
  }
  bool rawMode() const {
    struct termios t {};
    ::tcgetattr(slave, &t);
    return (t.c_lflag & (ICANON | ECHO | ISIG)) == 0;
  }

  int master = -1;
  int slave = -1;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_;
  bool closed_ = false;
  std::thread reader_;
};

class RecordingClock : public core::Clock {
 public:
  core::Time now() override { return now_; }
  void sleep(core::Duration d) override {
    sleeps.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    now_ += std::chrono::duration_cast<core::Time::duration>(d);
  }
  std::vector<long> sleeps;

 private:
  core::Time now_{};
};

using core::testing::ScopedEnv;

// The environment of a colour console with 256 colours and animations on.
struct ConsoleEnv {
  ScopedEnv noColor{"NO_COLOR", std::nullopt};
  ScopedEnv term{"TERM", "xterm-256color"};
  ScopedEnv colorTerm{"COLORTERM", std::nullopt};
  ScopedEnv noAnimation{"VELMORANE_NO_ANIMATION", std::nullopt};
};

}  // namespace ui::testing
