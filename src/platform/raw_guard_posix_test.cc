#include "platform/raw_guard.h"

#include <csignal>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace platform {
namespace {

bool cooked(int fd) {
  struct termios t {};
  tcgetattr(fd, &t);
  return (t.c_lflag & ECHO) && (t.c_lflag & ICANON);
}

struct Terminal {
  int master = -1, slave = -1;
  Terminal() { EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
  ~Terminal() {
    close(master);
    close(slave);
  }
};

TEST(RawGuard, RawUntilRestoredAndNothingOnANonTerminal) {
  Terminal t;
  ASSERT_TRUE(cooked(t.slave));
  {
    auto g = RawGuard::enter(t.slave);
    ASSERT_TRUE(g);
    EXPECT_FALSE(cooked(t.slave));
  }
  EXPECT_TRUE(cooked(t.slave));
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  EXPECT_FALSE(RawGuard::enter(p[0]));
  close(p[0]);
  close(p[1]);
}

// A child enters raw mode and is then ended by a signal: the terminal it
// leaves behind must be usable again, and the signal must still end it
// (those asking the program to end through its clean-ups, with 128 + N).
TEST(RawGuard, TheTerminalIsRestoredWhenASignalOrACrashEndsTheProgram) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGSEGV, SIGABRT, SIGPIPE, SIGUSR1, SIGALRM}) {
    Terminal t;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
      signal(sig, SIG_DFL);  // the test program may ignore SIGPIPE
      auto g = RawGuard::enter(t.slave);
      char b = g ? 1 : 0;
      (void)!write(ready[1], &b, 1);
      if (sig == SIGSEGV) {
        volatile int* null = nullptr;
        *null = 1;
      }
      for (;;) pause();
    }
    char b = 0;
    ASSERT_EQ(read(ready[0], &b, 1), 1);
    ASSERT_EQ(b, 1);
    if (sig != SIGSEGV) kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    if (sig == SIGTERM || sig == SIGHUP || sig == SIGINT) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + sig) << sig << " status " << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status)) << sig;
      if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), sig);
      }
    }
    EXPECT_TRUE(cooked(t.slave)) << "signal " << sig;
    close(ready[0]);
    close(ready[1]);
  }
}

// Stopped, the program gives the terminal back; going on, it takes it raw
// again. The child has a process group of its own, looked after by its
// parent here, as a shell's job is (an orphaned group is never stopped).
TEST(RawGuard, AStopGivesTheTerminalBackUntilTheProgramGoesOn) {
  Terminal t;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    auto g = RawGuard::enter(t.slave);
    char b = g ? 1 : 0;
    (void)!write(ready[1], &b, 1);
    for (;;) pause();
  }
  char b = 0;
  ASSERT_EQ(read(ready[0], &b, 1), 1);
  ASSERT_EQ(b, 1);
  ASSERT_FALSE(cooked(t.slave));
  kill(pid, SIGTSTP);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  EXPECT_TRUE(WIFSTOPPED(status));
  EXPECT_TRUE(cooked(t.slave)) << "cooked while stopped";
  kill(pid, SIGCONT);
  bool raw = false;
  for (int i = 0; i < 400 && !raw; i++) {
    raw = !cooked(t.slave);
    if (!raw) usleep(5000);
  }
  EXPECT_TRUE(raw) << "raw again once it goes on";
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
}  // namespace platform
