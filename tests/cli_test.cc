// The command line as a script sees it: exit codes, error lines, JSON errors.
#include <fstream>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.h"

namespace {

using e2e::velmorane;

// Runs the program the way a script would and compares exit codes, standard output and standard
// error. Tables of arguments drive much of it, and one test uses the shared Cloud's environment
// where the others use baseEnv. Together the tests fix the order in which the program decides: a
// request for help comes first, then the state file, then the command's own usage. Hence bad usage
// exits with 2, but the same command line exits with 1 when state.json can't be read.
TEST(Cli, UsageErrorsAndExitCodes) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  } cases[] = {
      {{"--json", "ls"}, 2, "", "velmorane: unknown command \"--json\" (see velmorane help)\n"},
      {{"bogus", "--bogus"}, 2, "", "velmorane: unknown flag --bogus (see velmorane help)\n"},
      {{"run", "box", "--bogus"}, 2, "", "velmorane: unknown flag --bogus (see velmorane help)\n"},
      {{"ls", "--vault", "x"}, 2, "", "velmorane: --vault is only supported for run on a new computer\n"},
      {{"rm"}, 2, "", "velmorane: usage: velmorane rm <name>\n"},
      {{"rm", "a", "b"}, 2, "", "velmorane: usage: velmorane rm <name>\n"},
      {{"exec", "box"}, 2, "", "velmorane: usage: velmorane exec [name] -- cmd\n"},
      {{"cp", "a"}, 2, "", "velmorane: usage: velmorane cp SRC DST (remote is name:path or :path)\n"},
      {{"agents", "x"}, 2, "", "velmorane: usage: velmorane agents [--json]\n"},
      {{"run", "--env", "VM_SURELY_UNSET"}, 2, "",
       "velmorane: --env VM_SURELY_UNSET: VM_SURELY_UNSET isn't set on this machine\n"},
      {{"run", "--size", "huge"}, 2, "", "velmorane: --size huge: use small (2 vCPU · 4 GB) or large (4 vCPU · 8 GB)\n"},
      {{"rm", "--json"}, 2, "{\n  \"error\": \"usage: velmorane rm \\u003cname\\u003e\"\n}\n", ""},
      {{"-v"}, 0, "velmorane 0.1.11\n", ""},
  };
  for (const auto& c : cases) {
    auto r = velmorane(c.args, e2e::baseEnv());
    // Labels a failure with the first two arguments, which is enough to find the row in the table.
    std::string what = c.args.empty() ? "" : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "");
    EXPECT_EQ(r.code, c.code) << what;
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
  }
}

TEST(Cli, VersionJSONNamesTheCommitAndPlatform) {
  for (std::vector<std::string> args : {std::vector<std::string>{"version", "--json"}, {"--version", "--json"}}) {
    auto r = velmorane(args, e2e::baseEnv());
    ASSERT_EQ(r.code, 0) << r.err;
    // Checked on the raw text, because parsing would lose the indentation and the place of version
    // as the first key.
    EXPECT_EQ(r.out.rfind("{\n  \"version\": \"0.1.11\",\n", 0), 0u) << r.out;
    auto j = nlohmann::json::parse(r.out);
    // Exactly version, commit and platform; a new key has to be added here as well.
    EXPECT_EQ(j.size(), 3u) << r.out;
    // The whole string must match: twelve hex digits with an optional "-dirty", such as
    // 0123456789ab-dirty, or the word unknown.
    EXPECT_THAT(j["commit"].get<std::string>(), testing::MatchesRegex("([0-9a-f]{12}(-dirty)?|unknown)"));
    EXPECT_EQ(j["platform"], e2e::platform());
  }
}

TEST(Cli, HelpIsTheUsageTextAndNoArgumentsExitTwo) {
  auto help = velmorane({"help"}, e2e::baseEnv());
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out.rfind("velmorane - real Linux computers for you and your agents\n\n  velmorane run <name> [-- cmd]   create", 0), 0u);
  EXPECT_NE(help.out.find("\n  velmorane auth logout|status\n"), std::string::npos);
  // Columns are lined up with spaces, so the text looks the same whatever the tab width.
  EXPECT_EQ(help.out.find('\t'), std::string::npos);
  EXPECT_TRUE(help.out.ends_with("\nNew computers always need a name; you use it to reach them later.\n"));
  auto none = velmorane({}, e2e::baseEnv());
  EXPECT_EQ(none.code, 2);
  // Without arguments the same text still goes to standard output, and only the exit code tells
  // the two apart.
  EXPECT_EQ(none.out, help.out);
  EXPECT_EQ(none.err, "");
}

// --help or -h after a command prints how it is used and runs nothing: not
// even the state file is read (it is unreadable here), and no service is
// asked (there is none).
TEST(Cli, HelpAfterACommandPrintsItsUsageAndRunsNothing) {
  auto env = e2e::baseEnv();
  std::string dir = env["VELMORANE_CONFIG_DIR"];
  // mkdir makes one level at a time, so the parent comes first.
  mkdir((env["HOME"] + "/.config").c_str(), 0700);
  mkdir(dir.c_str(), 0700);
  // Any command that reads this file exits with 1, so an exit code of 0 below shows that it was
  // left alone.
  std::ofstream(dir + "/state.json") << "{not json";
  struct Case {
    std::vector<std::string> args;
    std::string starts;
  } cases[] = {
      {{"update", "--help"}, "usage: velmorane update\n"},
      {{"run", "box", "--size", "huge", "-h"}, "usage: velmorane run <name>"},
      {{"exec", "-i", "box", "--help", "--", "ls"}, "usage: velmorane exec [name] [-i]"},
      {{"cp", "-r", "a", "box:b", "-h"}, "usage: velmorane cp [-r] SRC DST\n"},
      {{"rm", "--help"}, "usage: velmorane rm <name>\n"},
      {{"auth", "login", "--help"}, "usage: velmorane auth login [--device]|logout|status\n"},
      {{"keys", "create", "ci", "-h"}, "usage: velmorane keys"},
      {{"completion", "bash", "--help"}, "usage: velmorane completion bash|zsh|fish\n"},
      {{"doctor", "-h"}, "usage: velmorane doctor\n"},
      {{"desktop", "box", "click", "--help"}, "velmorane desktop <name> [open|url]"},
      {{"instant", "box", "--accept-billing", "--help"}, "velmorane instant <name>"},
  };
  // Help also wins over bad values: "--size huge" is a usage error on its own, yet with -h the row
  // expects 0. Only the start of the text is compared, so the details below it can change freely.
  for (const auto& c : cases) {
    auto r = velmorane(c.args, env);
    EXPECT_EQ(r.code, 0) << c.args[0] << ": " << r.err;
    EXPECT_EQ(r.out.rfind(c.starts, 0), 0u) << c.args[0] << ":\n" << r.out;
    EXPECT_EQ(r.err, "") << c.args[0];
  }
  // For scripts: the same text in a JSON document.
  auto j = velmorane({"logs", "box", "--help", "--json"}, env);
  EXPECT_EQ(j.code, 0);
  EXPECT_EQ(nlohmann::json::parse(j.out)["usage"].get<std::string>().rfind("usage: velmorane logs [name]\n", 0), 0u) << j.out;
  // After "--" it belongs to the command run in the computer: exec goes on
  // (and stops at the state file).
  auto remote = velmorane({"exec", "box", "--", "ls", "--help"}, env);
  EXPECT_EQ(remote.code, 1);
  EXPECT_EQ(remote.out, "");
  EXPECT_NE(remote.err.find("state.json"), std::string::npos) << remote.err;
}

TEST(Cli, UnreadableStateFailsEveryStatefulCommandAndIsKept) {
  auto env = e2e::baseEnv();
  std::string dir = env["VELMORANE_CONFIG_DIR"];
  mkdir((env["HOME"] + "/.config").c_str(), 0700);
  mkdir(dir.c_str(), 0700);
  // A file with nothing in it counts as unreadable, just like broken JSON; it is not taken for a
  // signed-out state.
  for (std::string content : {"", "{not json"}) {
    std::ofstream(dir + "/state.json") << content;
    // "bogus" and a bare "rm" would be usage errors with exit code 2 if the state could be read.
    // Here they exit with 1, because the state is read first.
    for (std::vector<std::string> args : {std::vector<std::string>{"ls"}, {"bogus"}, {"rm"}, {"ls", "--json"}}) {
      auto r = velmorane(args, env);
      EXPECT_EQ(r.code, 1) << args[0];
      // The rows with a single word run without --json and report on standard error; the one with
      // --json puts its error in the document on standard output.
      if (args.size() == 1) {
        EXPECT_EQ(r.err.rfind("velmorane: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("state.json"), std::string::npos) << r.err;
      } else {
        EXPECT_NE(r.out.find("\"error\""), std::string::npos) << r.out;
      }
    }
    EXPECT_EQ(velmorane({"version"}, env).code, 0) << "commands that need no state still work";
    std::ifstream in(dir + "/state.json");
    // The extra parentheses keep this from being parsed as the declaration of a function.
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Compared after all the commands have run, so none of them may have rewritten or repaired the
    // file.
    EXPECT_EQ(kept, content);
  }
}

// A state file cut short while it was written (or edited by hand) holds
// secrets: whatever reports it names the place, never the text around it.
TEST(Cli, ACutShortStateFileIsReportedWithoutItsSecrets) {
  auto env = e2e::Cloud::shared().env();
  std::string dir = env["VELMORANE_CONFIG_DIR"];
  mkdir((env["HOME"] + "/.config").c_str(), 0700);
  mkdir(dir.c_str(), 0700);
  // Four kinds of damage: a string that breaks off, a comma left out, a value without quotes, and
  // a string of 4 << 20 (4,194,304) characters that never ends. Each holds the word SECRET, so one
  // search covers them all.
  for (std::string content : std::vector<std::string>{R"({"token": {"access_token": "at-SECRET-1", "refresh_token": "rt-SECRET-2)",
                                                 R"({"anon_key": "trial-SECRET-3" "last": ""})",
                                                 R"({"anon_key": trial-SECRET-4})", "{\"anon_key\": \"trial-SECRET-5" + std::string(4 << 20, 'x')}) {
    std::ofstream(dir + "/state.json") << content;
    for (std::vector<std::string> args : {std::vector<std::string>{"ls"}, {"doctor"}, {"ls", "--json"}}) {
      auto r = velmorane(args, env);
      std::string shown = r.out + r.err;
      EXPECT_EQ(r.code, 1) << args[0];
      // The message on failure is cut to 300 characters, since the output could otherwise carry
      // megabytes.
      EXPECT_EQ(shown.find("SECRET"), std::string::npos) << shown.substr(0, 300);
      EXPECT_THAT(shown, testing::HasSubstr("line 1, column "));
      // Guards against echoing the input: the longest content is over four million characters,
      // while a report of the place fits easily below 1000.
      EXPECT_LT(shown.size(), 1000u);
    }
  }
}

}  // namespace
