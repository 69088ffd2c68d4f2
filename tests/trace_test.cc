// The request trace end to end: a browser sign-in and a computer's work
// (run, exec, cp both ways) traced with bodies, every secret the test knows
// looked for in the whole trace, and standard output left to the results.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "harness.h"

namespace {

using e2e::Cloud;
using e2e::velmorane;
using nlohmann::json;

// Runs the program with its request trace on and searches standard error for the steps that should
// be there and the secrets that should not. One test signs in with a script in the browser's
// place, the other runs run, exec and cp on a computer. The secrets come from the saved state, the
// computer's record and the callback URL, so they are the real values in use. expectNone then
// looks for each of them in the collected trace.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// An empty entry means that the test failed to learn a secret, for instance when param found no
// code. It would also match any trace, so it is reported as its own failure. The messages name the
// place and not the secret.
void expectNone(const std::vector<std::string>& secrets, const std::string& trace, const std::string& where) {
  for (const auto& s : secrets) {
    ASSERT_FALSE(s.empty()) << "a secret the test should know is missing (" << where << ")";
    EXPECT_EQ(trace.find(s), std::string::npos) << "a secret in the trace of " << where;
  }
}

// The query parameter of a URL, or "".
std::string param(const std::string& url, const std::string& name) {
  // For "...?state=x&code=abc" and "code" this gives "abc". The value ends at the next & or #, or
  // at the newline curl writes after the URL; with none of them, substr takes the rest.
  size_t at = url.find(name + "=");
  if (at == std::string::npos) return "";
  at += name.size() + 1;
  return url.substr(at, url.find_first_of("&#\n", at) - at);
}

TEST(Trace, BrowserSignInShowsEachStepAndNoSecret) {
  // A browser that follows the sign-in to the loopback callback and notes
  // where it ended: the callback's URL, authorization code and all.
  std::string dir = e2e::tempDir("trace-browser");
  std::string landed = dir + "/landed";
  std::ofstream(dir + "/xdg-open") << "#!/bin/sh\nexec curl -s -L -o /dev/null -w '%{url_effective}\\n' \"$1\" >> '"
                                   << landed << "'\n";
  ::chmod((dir + "/xdg-open").c_str(), 0755);
  // env is this test's own copy. The script's directory goes in front so that its xdg-open is
  // found before an installed one, and the old PATH stays because the script itself needs curl.
  auto env = Cloud::shared().env();
  env["PATH"] = dir + ":" + env["PATH"];
  env["VELMORANE_DEBUG"] = "body";

  auto r = velmorane({"auth", "login", "--json"}, env);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"status\": \"signed_in\"\n}\n") << "the trace stays off standard output";

  // The tokens and the code exist only once the sign-in is over, so they are read after the run
  // and then looked for in the trace it already wrote.
  json st = e2e::readState(env);
  std::string callback = slurp(landed);
  std::vector<std::string> secrets = {st["token"]["access_token"], st["token"]["refresh_token"], param(callback, "code")};
  expectNone(secrets, r.err, "a browser sign-in");
  std::string issuer = env["VELMORANE_AUTH_URL"];
  // Each piece is searched for on its own, so their order isn't checked; only "#1" fixes the
  // discovery request as the first. Every element is a std::string because the loop's list needs
  // one type.
  for (std::string step : {"#1 GET " + issuer + "/.well-known/openid-configuration",
                           std::string("sign-in: waiting for the browser's answer at http://127.0.0.1:"),
                           std::string("code_challenge=<redacted>"), std::string("sign-in: callback from the browser: a code"),
                           "POST " + issuer + "/token", std::string("&code=<redacted>&code_verifier=<redacted>&"),
                           std::string("\"access_token\": \"<redacted>\""), std::string("\"refresh_token\": \"<redacted>\""),
                           std::string("> Authorization: <redacted>\n")})
    EXPECT_NE(r.err.find(step), std::string::npos) << step << "\n" << r.err;
}

TEST(Trace, AComputersWorkShowsRequestsAndStreamsButNoSecret) {
  auto account = e2e::signedIn();
  std::string name = "trace-" + e2e::randomHex(6);
  json computer = e2e::create(account, name);
  auto env = e2e::envWith(account.state);
  std::vector<std::string> secrets = {account.state["token"]["access_token"], account.state["token"]["refresh_token"],
                                      computer["envdAccessToken"]};

  // Run before VELMORANE_DEBUG is set, to show that standard error is empty without it.
  auto quiet = velmorane({"exec", name, "--", "echo", "hi"}, env);
  ASSERT_EQ(quiet.code, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "") << "no trace unless asked for";

  std::string local = e2e::tempDir("trace-cp");
  // "traced file\n" is 12 bytes long, which is where "body 12 bytes" in the list below comes from.
  // Change both together.
  std::ofstream(local + "/up.txt") << "traced file\n";
  env["VELMORANE_DEBUG"] = "body";
  std::string trace;
  // The steps run in order and depend on it: the second cp fetches the file the first one put
  // there.
  struct Step {
    std::vector<std::string> args;
    std::string out;
  } steps[] = {
      {{"run", name, "--", "true"}, ""},
      {{"exec", name, "--", "echo", "hi"}, "hi\n"},
      {{"cp", local + "/up.txt", name + ":/tmp/traced.txt"}, ""},
      {{"cp", name + ":/tmp/traced.txt", local + "/down.txt"}, ""},
  };
  for (const auto& s : steps) {
    auto r = velmorane(s.args, env);
    EXPECT_EQ(r.code, 0) << s.args[0] << ": " << r.err;
    EXPECT_EQ(r.out, s.out) << s.args[0];
    // The traces are joined, so an expected piece may come from any of the four commands, while a
    // secret in any one of them fails the test.
    trace += r.err;
  }
  EXPECT_EQ(slurp(local + "/down.txt"), "traced file\n");
  expectNone(secrets, trace, "run, exec and cp");
  for (const char* seen : {"POST " , "/process.Process/Start\n", "> X-Access-Token: <redacted>\n",
                           "> Authorization: <redacted>\n", "connect: message ", ": event start, pid ",
                           ": event data, stdout\n", ": event end, exit code 0\n", "\"envdAccessToken\": \"<redacted>\"",
                           "< 200 OK (", "body 12 bytes"})
    EXPECT_NE(trace.find(seen), std::string::npos) << seen << "\n" << trace;

  // --debug does the same as the variable, and after "--" it is the remote command's.
  env.erase("VELMORANE_DEBUG");
  // The first --debug is the program's flag; the second stands after "--" and goes to echo, which
  // prints it.
  auto flagged = velmorane({"exec", name, "--debug", "--", "echo", "--debug"}, env);
  EXPECT_EQ(flagged.code, 0) << flagged.err;
  EXPECT_EQ(flagged.out, "--debug\n");
  EXPECT_NE(flagged.err.find("velmorane debug: #1 "), std::string::npos) << flagged.err;
  // This field name stands in a body, as the traced runs above show, so its absence means the flag
  // traces requests without their bodies.
  EXPECT_EQ(flagged.err.find("\"envdAccessToken\""), std::string::npos) << "bodies only with VELMORANE_DEBUG=body";
  expectNone(secrets, flagged.err, "exec --debug");
}

}  // namespace
