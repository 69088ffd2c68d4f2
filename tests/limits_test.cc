// What a peer can't make the program do: wait for ever on a link that went
// silent, or hold a command's whole output for one JSON document.
#include <sys/resource.h>

#include <fstream>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "harness.h"
#include "net/test_server.h"

namespace {

using nlohmann::json;

// The program under a time limit of its own, so that a hang fails the test
// instead of stopping the suite.
e2e::Run bounded(const std::vector<std::string>& args, const e2e::Env& env) {
  std::vector<std::string> argv = {"/usr/bin/timeout", "60", VELMORANE_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return e2e::runProgram(argv, env);
}

// exec, the first event of run's shell, and cp both ways, through a proxy
// that went silent: each gives up once nothing has come for the quiet limit.
TEST(QuietLimit, ASilentProxyEndsExecRunAndCp) {
  e2e::Account a = e2e::signedIn();
  std::string name = "quiet-" + e2e::randomHex(4);
  e2e::create(a, name);
  e2e::Env env = e2e::envWith(a.state);
  std::string local = e2e::tempDir("quiet") + "/notes.txt";
  std::ofstream(local) << "notes\n";

  net::testing::RawServer proxy;  // takes connections and never says a word
  ASSERT_NE(proxy.port(), 0);
  env["VELMORANE_SANDBOX_URL"] = proxy.url();
  env["VELMORANE_QUIET_LIMIT"] = "1";
  const std::string quiet = "connection to the VM closed: nothing heard from it for 1 second";
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"exec", name, "--", "true"}, "command didn't start: unavailable: " + quiet},
      {{"run", name}, "command didn't start: shell: unavailable: " + quiet},
      {{"cp", local, name + ":/tmp/"}, quiet},
      {{"cp", name + ":/tmp/notes.txt", local}, quiet},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    auto started = std::chrono::steady_clock::now();
    auto r = bounded(c.args, env);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find(c.want), std::string::npos) << r.err;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  }
}

// A command that prints nothing for longer than the limit is not a silent
// link: the agent's keepalives come more often than that.
TEST(QuietLimit, KeepalivesCarryAQuietCommand) {
  e2e::Account a = e2e::signedIn();
  std::string name = "calm-" + e2e::randomHex(4);
  e2e::create(a, name);
  e2e::Env env = e2e::envWith(a.state);
  env["VELMORANE_QUIET_LIMIT"] = "2";
  auto r = bounded({"exec", name, "--", "sh", "-c", "sleep 5; echo awake"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "awake\n");
}

// exec --json keeps the first part of a huge output, says where it was cut,
// and stays small in memory while the command prints it all.
TEST(ExecJSON, AHugeOutputIsCutAtTheStatedLimit) {
  e2e::Account a = e2e::signedIn();
  std::string name = "loud-" + e2e::randomHex(4);
  e2e::create(a, name);
  e2e::Env env = e2e::envWith(a.state);
  const size_t total = size_t{96} << 20, limit = size_t{8} << 20;
  auto r = bounded({"exec", "--json", name, "--", "sh", "-c",
                    "head -c " + std::to_string(total) + " /dev/zero | tr '\\0' a; echo done >&2; exit 3"},
                   env);
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  EXPECT_LT(children.ru_maxrss, 128 * 1024) << "peak kilobytes of a program run by this test";

  EXPECT_EQ(r.code, 3) << r.err;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc.at("exit_code"), 3);
  EXPECT_EQ(doc.at("id"), name);
  EXPECT_EQ(doc.at("stderr"), "done\n");
  // Sizes and a search, not the text: a failure must not print megabytes.
  const std::string out = doc.at("stdout");
  EXPECT_EQ(out.size(), limit);
  EXPECT_EQ(out.find_first_not_of('a'), std::string::npos);
  EXPECT_EQ(doc.value("truncated", json()), (json{{"limit", limit}, {"stdout", total}}));

  auto small = bounded({"exec", "--json", name, "--", "echo", "hi"}, env);
  EXPECT_FALSE(json::parse(small.out).contains("truncated")) << small.out;
}

}  // namespace
