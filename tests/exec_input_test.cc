// velmorane exec -i against the local service: a large stream arrives
// whole, small ones in every output form, a terminal's input never holds
// the command up, and a lost service is an error, not an end of input.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "harness.h"

namespace {

using e2e::velmorane;
using nlohmann::json;

struct Box {
  e2e::Account account = e2e::signedIn();
  std::string name = "in-" + e2e::randomHex(6);
  json record = e2e::create(account, name);
  e2e::Env env = e2e::envWith(account.state);
};

// The program as a shell would run it in a pipeline.
e2e::Run pipeline(const std::string& line, const e2e::Env& env) {
  return e2e::runProgram({"/bin/sh", "-c", line}, env);
}

TEST(ExecInput, TwoHundredMiBArriveWithTheSameHash) {
  Box box;
  // Pseudo-random bytes made the same way on both sides of the comparison.
  std::string bytes = "openssl enc -aes-128-ctr -pass pass:velmorane -nosalt -pbkdf2 < /dev/zero 2>/dev/null | head -c 200M";
  auto local = pipeline(bytes + " | sha256sum", box.env);
  ASSERT_EQ(local.code, 0) << local.err;
  ASSERT_EQ(local.out.size(), 68u) << local.out;  // the hash, "  -" and the line end
  auto remote = pipeline(bytes + " | " + e2e::programLine() + " exec -i " + box.name + " -- sha256sum", box.env);
  ASSERT_EQ(remote.code, 0) << remote.err;
  EXPECT_EQ(remote.out, local.out);
}

TEST(ExecInput, SmallInputsInEveryForm) {
  Box box;
  std::string script = "import sys\nprint(sum(int(x) for x in sys.stdin.read().split()))\n";
  struct Case {
    std::vector<std::string> args;
    std::string in;
    std::string out;
  } cases[] = {
      {{"exec", "-i", box.name, "--", "cat"}, "line one\nline two", "line one\nline two"},
      {{"exec", box.name, "-i", "--", "wc", "-c"}, std::string(100000, 'z'), "100000\n"},
      {{"exec", "-i", box.name, "--", "cat"}, "", ""},
      // python3 - reads its program from the input; here the program reads on.
      {{"exec", "-i", box.name, "--", "sh", "-c", "python3 -c \"$0\"", script}, "1 2 3 4\n", "10\n"},
      // Without -i the command gets no input at all, whatever is offered.
      {{"exec", box.name, "--", "cat"}, "not read", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " ... " + c.args.back());
    auto r = velmorane(c.args, box.env, c.in);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  auto r = velmorane({"exec", "-i", "--json", box.name, "--", "sh", "-c", "cat; echo oops >&2; exit 3"}, box.env, "fed in");
  EXPECT_EQ(r.code, 3) << r.err;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc.at("stdout"), "fed in");
  EXPECT_EQ(doc.at("stderr"), "oops\n");
  EXPECT_EQ(doc.at("exit_code"), 3);
}

TEST(ExecInput, ACommandThatEndsDoesNotWaitForTheTerminal) {
  Box box;
  e2e::Pty done({"exec", "-i", box.name, "--", "echo", "no input wanted"}, box.env);
  EXPECT_EQ(done.wait(), 0) << done.output();
  EXPECT_NE(done.output().find("no input wanted"), std::string::npos);

  e2e::Pty reads({"exec", "-i", box.name, "--", "sh", "-c", "read line; echo \"got [$line]\""}, box.env);
  reads.send("typed\r");
  EXPECT_EQ(reads.wait(), 0) << reads.output();
  EXPECT_NE(reads.output().find("got [typed]"), std::string::npos) << reads.output();
}

TEST(ExecInput, ALostServiceMidInputEndsWithAnError) {
  e2e::Cloud priv;  // its own service: killing it harms no other test
  e2e::Env env = priv.env();
  std::string team = "team-" + e2e::randomHex(6);
  std::string apiURL = priv.url("VELMORANE_API_URL");
  priv.request("POST", apiURL + "/__test/teams", json::array({{{"teamID", team}, {"isDefault", true}}}));
  e2e::writeState(env, priv.request("POST", apiURL + "/__test/login", json::object()).at("state"));
  ASSERT_EQ(velmorane({"run", "doomed", "--", "true"}, env).code, 0);

  e2e::Pty pty({"exec", "-i", "doomed", "--", "sh", "-c", "head -n 1 >/dev/null; echo reading-on; cat >/dev/null; echo finished"},
               env);
  pty.send("first\r");
  ASSERT_TRUE(pty.waitFor("reading-on")) << pty.output();
  priv.kill();
  EXPECT_EQ(pty.wait(), 1) << pty.output();
  EXPECT_NE(pty.output().find("velmorane: "), std::string::npos) << pty.output();
  EXPECT_EQ(pty.output().find("finished"), std::string::npos) << pty.output();
}

}  // namespace
