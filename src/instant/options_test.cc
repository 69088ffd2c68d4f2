/*
 * Tests parseInstant alone, with no service or console. The cases pin the exact error texts, the
 * defaults, both ways of giving a value, the timeout limits and the names for the sizes. ScopedEnv
 * sets up the local variables that --env looks up, so results don't depend on the shell the tests
 * run in.
 */
#include "instant/options.h"

#include <gtest/gtest.h>

#include "core/scoped_env.h"

namespace instant {
namespace {

using Args = std::vector<std::string>;

// Whole messages are compared, so rewording one in the parser means changing it here. The cases
// cover a missing or bad name, stray arguments, missing values and values out of range; "30" fails
// for want of a unit.
TEST(ParseInstant, ErrorsAreExact) {
  // Makes sure the variable is absent for the "is not set" case.
  core::testing::ScopedEnv unset("VELMORANE_TEST_UNSET", std::nullopt);
  struct Case {
    Args args;
    std::string error;
  } cases[] = {
      {{}, "give Instant a name: velmorane instant my-agent"},
      {{"Box"}, "give Instant a name: velmorane instant my-agent"},
      {{"box", "other"}, "unexpected argument \"other\"; see velmorane instant --help"},
      {{"box", "--bogus"}, "unexpected argument \"--bogus\"; see velmorane instant --help"},
      {{"box", "--accept-billing=yes"}, "unexpected argument \"--accept-billing=yes\"; see velmorane instant --help"},
      {{"box", "--cwd"}, "--cwd needs a value"},
      {{"box", "--timeout"}, "--timeout needs a value"},
      {{"box", "--cwd", "work"}, "--cwd must be an absolute path"},
      {{"box", "--cwd="}, "--cwd must be an absolute path"},
      {{"box", "--size", "LARGE"}, "--size must be small or large"},
      {{"box", "--size=medium"}, "--size must be small or large"},
      {{"box", "--timeout", "0.5ms"}, "--timeout must be between 1ms and 2m"},
      {{"box", "--timeout", "121s"}, "--timeout must be between 1ms and 2m"},
      {{"box", "--timeout", "30"}, "--timeout must be between 1ms and 2m"},
      {{"box", "--timeout=-1s"}, "--timeout must be between 1ms and 2m"},
      {{"box", "--env", "TOKEN=s3cret"}, "--env takes a variable name, not a secret value"},
      {{"box", "--env="}, "--env takes a variable name, not a secret value"},
      {{"box", "--env", "VELMORANE_TEST_UNSET"}, "VELMORANE_TEST_UNSET is not set"},
      {{"usage", "--", "ls"}, "usage does not execute commands"},
      // An option error wins over help.
      {{"-h", "--timeout", "5m"}, "--timeout must be between 1ms and 2m"},
  };
  for (const auto& c : cases) {
    auto o = parseInstant(c.args);
    // Stops the test if a case is accepted, since there would be no error to compare below. The
    // arguments are printed to show which case it was.
    ASSERT_FALSE(o.ok()) << ::testing::PrintToString(c.args);
    EXPECT_EQ(o.error().message(), c.error) << ::testing::PrintToString(c.args);
  }
}

// A bare name must parse without accepting billing, so consent stays a separate step.
TEST(ParseInstant, Defaults) {
  auto o = parseInstant({"box"});
  ASSERT_TRUE(o.ok()) << o.error().message();
  EXPECT_EQ(o->name, "box");
  EXPECT_EQ(o->templateID, "velmorane-2c4g");
  EXPECT_EQ(o->cwd, "/workspace");
  EXPECT_EQ(o->timeoutMs, 30000);
  EXPECT_FALSE(o->acceptBilling || o->usage || o->help);
  EXPECT_TRUE(o->command.empty() && o->env.empty());
}

// Mixes "--size=4c8g" with "--cwd /srv/app" to cover both ways of giving a value, and repeats
// --env to show that the variables add up.
TEST(ParseInstant, OptionsValuesAndTheCommand) {
  // The '=' and the space sit in the value, which may hold them; the ban on '=' is for the name
  // typed after --env.
  core::testing::ScopedEnv key("VELMORANE_TEST_KEY", "v=1 two");
  core::testing::ScopedEnv empty("VELMORANE_TEST_EMPTY", "");
  // Options may come before the name; after "--" nothing is an option.
  auto o = parseInstant({"--size=4c8g", "--accept-billing", "box", "--cwd", "/srv/app", "--env", "VELMORANE_TEST_KEY",
                         "--env=VELMORANE_TEST_EMPTY", "--timeout", "1500us", "--", "ls", "--size", "--", "-h"});
  ASSERT_TRUE(o.ok()) << o.error().message();
  EXPECT_EQ(o->name, "box");
  EXPECT_EQ(o->templateID, "velmorane-4c8g");
  EXPECT_TRUE(o->acceptBilling);
  EXPECT_EQ(o->cwd, "/srv/app");
  EXPECT_EQ(o->env, (std::map<std::string, std::string>{{"VELMORANE_TEST_EMPTY", ""}, {"VELMORANE_TEST_KEY", "v=1 two"}}));
  // 1500us is 1.5 ms, cut down to 1.
  EXPECT_EQ(o->timeoutMs, 1);
  // The first "--" is gone, the second is part of the command, and neither "--size" nor "-h" was
  // taken as an option.
  EXPECT_EQ(o->command, (Args{"ls", "--size", "--", "-h"}));
  EXPECT_FALSE(o->help);
}

// Both limits are allowed themselves. Fractions of a millisecond are cut, not rounded: 1999us
// gives 1, and 119.9999s gives 119999 rather than 120000.
TEST(ParseInstant, TimeoutBoundsAndTruncation) {
  struct Case {
    std::string text;
    int64_t ms;
  } cases[] = {{"1ms", 1}, {"2m", 120000}, {"1m30s", 90000}, {"1999us", 1}, {"2.5s", 2500}, {"119.9999s", 119999}};
  for (const auto& c : cases) {
    auto o = parseInstant({"box", "--timeout", c.text});
    ASSERT_TRUE(o.ok()) << c.text << ": " << o.error().message();
    EXPECT_EQ(o->timeoutMs, c.ms) << c.text;
  }
}

// Help lifts the name rule, so even "NotAName" parses beside --help. The word "usage" passes
// without being a computer's name.
TEST(ParseInstant, HelpAndUsageNeedNoName) {
  for (const Args& args : {Args{"-h"}, Args{"--help"}, Args{"NotAName", "--help"}}) {
    auto o = parseInstant(args);
    ASSERT_TRUE(o.ok()) << o.error().message();
    EXPECT_TRUE(o->help);
  }
  auto u = parseInstant({"usage"});
  ASSERT_TRUE(u.ok());
  EXPECT_TRUE(u->usage);
  // "usage" already took the place of the name, so "more" is an unexpected argument.
  EXPECT_FALSE(parseInstant({"usage", "more"}).ok());
}

// Two words stand for each template, so scripts may use either. The template names are spelt out
// here, so a change in the size table shows up as a failure.
TEST(ParseInstant, SizeWords) {
  for (auto [word, tmpl] : {std::pair{"small", "velmorane-2c4g"}, {"2c4g", "velmorane-2c4g"}, {"large", "velmorane-4c8g"},
                            {"4c8g", "velmorane-4c8g"}}) {
    auto o = parseInstant({"box", "--size", word});
    ASSERT_TRUE(o.ok()) << word;
    EXPECT_EQ(o->templateID, tmpl);
  }
}

}  // namespace
}  // namespace instant
