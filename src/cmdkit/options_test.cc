/*
 * Exercises the option scans, the name rule and the shell quoting through their public functions.
 * The scans write to the shared runOptions(), so a test that checks stored values has to clear the
 * field beforehand; takeVault does that by itself. The variables for takeEnv are set in the real
 * process environment.
 */
#include "cmdkit/options.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace cmdkit {
namespace {

TEST(Options, TakeEnv) {
  // The last argument makes setenv replace an inherited value. The empty variable is there to show
  // that set but empty differs from unset.
  setenv("VM_FOO", "1", 1);
  setenv("VM_EMPTY", "", 1);
  unsetenv("VM_UNSET");
  runOptions() = {};
  auto r = takeEnv({"a", "--env", "VM_FOO", "--env=VM_EMPTY", "b"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), (Args{"a", "b"}));
  EXPECT_EQ(*runOptions().passedEnv, (std::map<std::string, std::string>{{"VM_EMPTY", ""}, {"VM_FOO", "1"}}));

  struct Case {
    Args in;
    const char* err;
  } cases[] = {
      {{"--env"}, "--env needs a variable name, like --env ANTHROPIC_API_KEY"},
      {{"--env", "VM_UNSET"}, "--env VM_UNSET: VM_UNSET isn't set on this machine"},
      {{"--env=FOO=bar"},
       "--env takes a name, not a value: export it on this machine, then pass --env NAME (keeps secrets out of your "
       "shell history)"},
  };
  for (const auto& c : cases) {
    auto e = takeEnv(c.in);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().message(), c.err);
  }
}

TEST(Options, TakeVault) {
  auto r = takeVault({"x", "--vault", "a,b", "--vault=y"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), (Args{"x", "--vault=y"})) << "the joined form is not an option";
  EXPECT_EQ(*runOptions().vaultPolicies, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(takeVault({"--vault", "a,,b"}).error().message(), "invalid vault policy ID");
  EXPECT_EQ(takeVault({"--vault", ""}).error().message(), "invalid vault policy ID");
  EXPECT_EQ(takeVault({"--vault", "a", "--vault", "b"}).error().message(), "usage: velmorane run NAME --vault hosted");
  EXPECT_EQ(takeVault({"--vault"}).error().message(), "usage: velmorane run NAME --vault hosted");
  ASSERT_TRUE(takeVault({"ls"}).ok());
  EXPECT_FALSE(runOptions().vaultPolicies) << "every scan starts afresh";
}

TEST(Options, TakeSize) {
  for (Args in : {Args{"--size", "LARGE"}, Args{"--size=large"}, Args{"--size", "4c8g"}, Args{"--large"},
                  Args{"--small", "--large"}}) {
    // Emptied each round, or a case that stored nothing would pass on the value left by the one
    // before.
    runOptions().sizeTemplate.clear();
    auto r = takeSize(in);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.value().empty());
    EXPECT_EQ(runOptions().sizeTemplate, "velmorane-4c8g");
  }
  EXPECT_EQ(takeSize({"--size", "huge"}).error().message(),
            "--size huge: use small (2 vCPU · 4 GB) or large (4 vCPU · 8 GB)");
  // An empty size is looked up like any other word, hence the gap before the colon in the message.
  EXPECT_EQ(takeSize({"--size="}).error().message(), "--size : use small (2 vCPU · 4 GB) or large (4 vCPU · 8 GB)");
  EXPECT_EQ(takeSize({"--size"}).error().message(), "--size needs small or large");
}

TEST(Options, NameRule) {
  // The last good name has 32 characters, the longest allowed; its counterpart among the bad ones
  // has 33.
  for (const char* ok : {"a", "my-agent", "0", "abcdefghijklmnopqrstuvwxyz012345"}) EXPECT_TRUE(nameRule(ok)) << ok;
  for (const char* bad : {"", "-a", "a-", "A", "a_b", "abcdefghijklmnopqrstuvwxyz0123456", "a b", "é"})
    EXPECT_FALSE(nameRule(bad)) << bad;
}

TEST(Options, ShellJoin) {
  EXPECT_EQ(shellJoin({"echo", "a b", "it's"}), "echo 'a b' 'it'\\''s'");
  // The empty word, the $ with its parentheses and the newline need quotes; -n and the last word
  // hold only characters that may stay bare.
  EXPECT_EQ(shellJoin({"", "$(id)", "-n", "a\nb", "x=1,y@z:%+/."}), "'' '$(id)' -n 'a\nb' x=1,y@z:%+/.");
}

}  // namespace
}  // namespace cmdkit
