#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <termios.h>
#include <unistd.h>

#include "platform/interrupt.h"
#include "platform/raw_guard.h"

namespace platform {

namespace {

// Every signal whose default action ends the program and that can be caught,
// but for those that end it through the clean-ups (platform/interrupt.h).
constexpr int guardedSignals[] = {SIGQUIT, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGABRT,   SIGPIPE, SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGSYS,  SIGTRAP,   SIGIO,   SIGPWR,
                                  SIGVTALRM, SIGPROF, SIGSTKFLT};
constexpr size_t guardedCount = sizeof guardedSignals / sizeof guardedSignals[0];

// Read by the signal handler: plain data set before the handlers go in.
volatile sig_atomic_t rawActive = 0;
int rawFd = -1;
struct termios savedMode;
struct termios rawMode;
struct sigaction earlier[guardedCount];

void putBack() {
  if (rawActive) {
    rawActive = 0;
    ::tcsetattr(rawFd, TCSANOW, &savedMode);  // async-signal-safe
  }
}

// Restores the terminal, then lets the signal do what it would have done:
// the handler was installed with SA_RESETHAND, so the signal raised here
// meets the default action as soon as the handler returns (a fault re-runs
// its instruction and meets it the same way).
void onFatal(int sig) {
  int saved = errno;
  putBack();
  ::raise(sig);
  errno = saved;
}

void atExit() { putBack(); }

// The guard's own clean-up: the terminal back when an interrupt ends the
// program or stops it, and raw again when it goes on.
Cleanup& hooks() {
  static Cleanup* c = new Cleanup();
  return *c;
}

void rawAgain() {
  if (rawFd >= 0 && ::tcsetattr(rawFd, TCSANOW, &rawMode) == 0) rawActive = 1;
}

}  // namespace

std::unique_ptr<RawGuard> RawGuard::enter(int fd) {
  struct termios old {};
  if (::tcgetattr(fd, &old) != 0) return nullptr;
  struct termios raw = old;
  ::cfmakeraw(&raw);
  static std::once_flag exitHook;
  std::call_once(exitHook, [] { std::atexit(atExit); });
  savedMode = old;
  rawMode = raw;
  rawFd = fd;
  struct sigaction sa {};
  sa.sa_handler = onFatal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  for (size_t i = 0; i < guardedCount; ++i) {
    ::sigaction(guardedSignals[i], &sa, &earlier[i]);
    // A signal the program was started to ignore (nohup, say) stays ignored.
    if (earlier[i].sa_handler == SIG_IGN) ::sigaction(guardedSignals[i], &earlier[i], nullptr);
  }
  rawActive = 1;
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
    rawActive = 0;
    for (size_t i = 0; i < guardedCount; ++i) ::sigaction(guardedSignals[i], &earlier[i], nullptr);
    return nullptr;
  }
  hooks().set(putBack, putBack, rawAgain);
  std::unique_ptr<RawGuard> g(new RawGuard());
  g->active_ = true;
  return g;
}

void RawGuard::restore() {
  if (!active_) return;
  active_ = false;
  hooks().clear();
  putBack();
  rawFd = -1;
  for (size_t i = 0; i < guardedCount; ++i) ::sigaction(guardedSignals[i], &earlier[i], nullptr);
}

RawGuard::~RawGuard() { restore(); }

}  // namespace platform
