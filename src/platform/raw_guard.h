#pragma once
// Raw mode for the interactive shell, with the saved terminal mode put back
// on every way out: the normal return, and also every catchable signal that
// ends the program while the terminal is raw (SIGINT, SIGTERM, SIGHUP sent
// from outside, SIGPIPE, SIGUSR1, SIGALRM and the like) and the crashes
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, which an escaped exception ends
// in). A user left at a terminal that neither echoes nor takes Enter would
// have to know `stty sane`. Only SIGKILL can't be seen.
#include <memory>

namespace platform {

class RawGuard {
 public:
  // Raw mode on fd; null when fd is not a terminal (nothing changed).
  // At most one guard is active at a time.
  static std::unique_ptr<RawGuard> enter(int fd);
  ~RawGuard();
  RawGuard(const RawGuard&) = delete;
  RawGuard& operator=(const RawGuard&) = delete;
  // Puts the saved mode and the earlier signal handlers back; only the
  // first call acts.
  void restore();

 private:
  RawGuard() = default;
  bool active_ = false;
};

}  // namespace platform
