/*
 * Checks the request shellRequest builds, without starting a shell: which TERM wins, how a command
 * reaches bash, and that the terminal size is carried over. The first test changes two pieces of
 * process-wide state, the TERM variable and cmdkit::runOptions(), so each case sets both before
 * building its request.
 */
#include "shell/session.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "cmdkit/options.h"

namespace shell {
namespace {

struct EnvCase {
  const char* term;  // null: unset
  std::map<std::string, std::string> passed;
  std::string want;
};

TEST(ShellRequest, TermComesFromHereOrDefaultsAndAPassedOneWins) {
  const EnvCase cases[] = {
      {"screen-256color", {}, "screen-256color"},
      {"", {}, "xterm-256color"},
      {nullptr, {}, "xterm-256color"},
      {"xterm", {{"TERM", "vt100"}, {"API_KEY", "k"}}, "vt100"},
  };
  for (const auto& c : cases) {
    if (c.term)
      setenv("TERM", c.term, 1);
    else
      unsetenv("TERM");
    cmdkit::runOptions().passedEnv.reset();
    if (!c.passed.empty()) cmdkit::runOptions().passedEnv = c.passed;
    auto req = shellRequest({}, {120, 40});
    EXPECT_EQ(req.process().envs().at("TERM"), c.want);
    // TERM takes one entry even when it is also passed, so the last case has two variables, not
    // three.
    EXPECT_EQ(req.process().envs().size(), c.passed.empty() ? 1u : c.passed.size());
    if (c.passed.count("API_KEY")) {
      EXPECT_EQ(req.process().envs().at("API_KEY"), "k");
    }
  }
  // Cleared so that the last case's variables don't reach later tests in this process.
  cmdkit::runOptions().passedEnv.reset();
}

TEST(ShellRequest, ALoginShellOrTheCommandJoinedOnATerminalOfTheGivenSize) {
  auto plain = shellRequest({}, {120, 40});
  EXPECT_EQ(plain.process().cmd(), "/bin/bash");
  ASSERT_EQ(plain.process().args_size(), 1);
  EXPECT_EQ(plain.process().args(0), "-l");
  ASSERT_TRUE(plain.has_pty());
  EXPECT_EQ(plain.pty().size().cols(), 120u);
  EXPECT_EQ(plain.pty().size().rows(), 40u);
  EXPECT_FALSE(plain.has_stdin());
  EXPECT_FALSE(plain.has_tag());
  EXPECT_FALSE(plain.process().has_cwd());

  auto cmd = shellRequest({"ls", "-la", "it's"}, {80, 24});
  ASSERT_EQ(cmd.process().args_size(), 3);
  EXPECT_EQ(cmd.process().args(1), "-c");
  EXPECT_EQ(cmd.process().args(2), "ls -la " + cmdkit::shellQuote("it's"));
}

}  // namespace
}  // namespace shell
