#include "platform/interrupt.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/process.h"

namespace platform {
namespace {

// Runs body in a child that reports on a pipe; returns the child's pid and
// the pipe's reading end once the child has said "ready".
struct Child {
  pid_t pid = -1;
  int from = -1;

  template <class F>
  explicit Child(F body) {
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    pid = fork();
    if (pid == 0) {
      close(p[0]);
      body(p[1]);
      _exit(0);
    }
    close(p[1]);
    from = p[0];
  }
  ~Child() { close(from); }

  // What the child wrote up to the next n bytes (or its end).
  std::string read(size_t n) {
    std::string got;
    char b;
    while (got.size() < n && ::read(from, &b, 1) == 1) got += b;
    return got;
  }
  int exitCode() {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
};

void say(int fd, const char* text) { (void)!write(fd, text, strlen(text)); }

TEST(Interrupt, EverySignalThatEndsRunsTheCleanUpsNewestFirstThenExitsWith128PlusIt) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    Child child([](int out) {
      Cleanup first([out] { say(out, "1"); });
      Cleanup gone([out] { say(out, "x"); });
      Cleanup second([out] { say(out, "2"); });
      gone.clear();
      say(out, "R");
      for (;;) pause();
    });
    ASSERT_EQ(child.read(1), "R");
    kill(child.pid, sig);
    EXPECT_EQ(child.read(2), "21") << sig;
    EXPECT_EQ(child.exitCode(), 128 + sig);
  }
}

// A clean-up registered while another's runs (one that runs a command in
// the computer, which registers its own) and a normal exit racing the end
// both wait for the interrupt's code.
std::atomic<bool> cleaning{false};

TEST(Interrupt, ACleanUpMayRegisterAndANormalExitWaitsForTheEnd) {
  Child child([](int out) {
    Cleanup outer([out] {
      Cleanup inner([out] { say(out, "never"); });
      say(out, "C");
      cleaning = true;
      usleep(200 * 1000);
    });
    say(out, "R");
    while (!cleaning) usleep(1000);
    std::exit(0);
  });
  ASSERT_EQ(child.read(1), "R");
  kill(child.pid, SIGTERM);
  EXPECT_EQ(child.read(1), "C");
  EXPECT_EQ(child.exitCode(), 128 + SIGTERM);
}

TEST(Interrupt, AHoldKeepsTheEndWaitingUntilItsStepIsDone) {
  Child child([](int out) {
    Cleanup last([out] { say(out, "E"); });
    {
      HoldInterrupts hold;
      say(out, "R");
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
      while (std::chrono::steady_clock::now() < until) usleep(1000);
      say(out, "H");
    }
    std::exit(0);
  });
  ASSERT_EQ(child.read(1), "R");
  kill(child.pid, SIGINT);
  EXPECT_EQ(child.read(2), "HE");
  EXPECT_EQ(child.exitCode(), 130);
}

// The child in a process group of its own, which its parent here looks
// after: else the system would drop the stop, as for any orphaned group.
TEST(Interrupt, StopAndContinueRunTheirHooksAroundTheStop) {
  Child child([](int out) {
    setpgid(0, 0);
    Cleanup hooks({}, [out] { say(out, "S"); }, [out] { say(out, "C"); });
    say(out, "R");
    for (;;) pause();
  });
  ASSERT_EQ(child.read(1), "R");
  kill(child.pid, SIGTSTP);
  EXPECT_EQ(child.read(1), "S");
  int status = 0;
  ASSERT_EQ(waitpid(child.pid, &status, WUNTRACED), child.pid);
  EXPECT_TRUE(WIFSTOPPED(status));
  kill(child.pid, SIGCONT);
  EXPECT_EQ(child.read(1), "C");
  kill(child.pid, SIGKILL);
  child.exitCode();
}

// Started without standard input, output and error, the program's own
// descriptors must not take their numbers.
TEST(RunScope, MissingStandardStreamsAreNoneOfTheProgramsOwn) {
  Child child([](int out) {
    int keep = fcntl(out, F_DUPFD, 10);
    for (int fd = 0; fd <= 2; fd++) close(fd);
    int argc = 1;
    char name[] = "velmorane";
    char* args[] = {name, nullptr};
    char** argv = args;
    RunScope scope(argc, argv);
    int p[2];
    if (pipe(p) != 0) _exit(3);
    say(keep, p[0] > 2 && p[1] > 2 && fcntl(0, F_GETFD) != -1 ? "ok" : "no");
  });
  EXPECT_EQ(child.read(2), "ok");
  EXPECT_EQ(child.exitCode(), 0);
}

}  // namespace
}  // namespace platform
