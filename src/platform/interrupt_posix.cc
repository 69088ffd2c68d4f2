#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/interrupt.h"
#include "platform/interrupt_registry.h"

namespace platform {

namespace {

constexpr int taken[] = {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT};

// The handler only passes the signal's number on to the task, through a
// pipe of this process (a forked child that registers makes its own).
std::atomic<int> wakeFd{-1};
std::atomic<pid_t> installedIn{0};
// Set by the handler at once: a task that the signal cut short (EINTR) may
// reach the normal exit before the signal task has begun the end.
volatile sig_atomic_t endingSignal = 0;

void onSignal(int sig) {
  int saved = errno;
  if ((sig == SIGINT || sig == SIGTERM || sig == SIGHUP) && !interrupts::waited()) endingSignal = sig;
  int fd = wakeFd.load();
  unsigned char b = static_cast<unsigned char>(sig);
  if (fd >= 0) (void)!::write(fd, &b, 1);
  errno = saved;
}

void install(int sig) {
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(sig, &sa, nullptr);
}

// Stops as the signal itself would have, so the shell reports the job as
// stopped from the terminal; the handler is back once the program goes on.
// In a process group no shell looks after (orphaned) the system drops the
// stop: the program goes on at once, so the continue hooks run here too
// (SIGCONT runs them again after a real stop; running them twice is harmless).
void stopNow() {
  interrupts::runStopHooks();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGTSTP, &dfl, nullptr);
  ::raise(SIGTSTP);
  install(SIGTSTP);
  interrupts::runResumeHooks();
}

void task(int fd) {
  for (;;) {
    unsigned char sig = 0;
    ssize_t n = ::read(fd, &sig, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    if (sig == SIGTSTP) {
      stopNow();
    } else if (sig == SIGCONT) {
      interrupts::runResumeHooks();
    } else if (interrupts::takenByWaiter()) {
      endingSignal = 0;
    } else {
      interrupts::endRun(128 + sig);
    }
  }
}

// A normal exit that comes while an interrupt's clean-ups run waits for
// them: they end the program with the interrupt's code.
void waitForTheEnd() {
  if (!endingSignal && !interrupts::ending()) return;
  for (;;) ::pause();
}

}  // namespace

void catchInterrupts() {
  static std::atomic<bool> exitHook{false};
  pid_t self = ::getpid();
  if (installedIn.load() == self) return;
  static std::mutex mu;
  std::lock_guard lock(mu);
  if (installedIn.load() == self) return;
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return;
  int old = wakeFd.exchange(p[1]);
  (void)old;  // a parent's pipe, inherited through fork: its task is not here
  installedIn = self;
  if (!exitHook.exchange(true)) std::atexit(waitForTheEnd);
  std::thread(task, p[0]).detach();
  for (int sig : taken) {
    struct sigaction was {};
    ::sigaction(sig, nullptr, &was);
    if (was.sa_handler == SIG_IGN) continue;
    install(sig);
  }
}

namespace interrupts {

void quit(int code) { ::_exit(code); }

}  // namespace interrupts

}  // namespace platform
