// Signing in against the local service's real sign-in service: the browser
// flow through a stand-in browser, the device flow, refreshes, the three
// identities, signing out, and where secrets may and may not appear.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using e2e::Cloud;
using e2e::velmorane;
using nlohmann::json;

// Runs the velmorane program against a local service and checks what its auth subcommands print,
// how they exit and what they leave in state.json. A test takes an environment from the shared
// Cloud, often plants a state file with writeState, runs the program, then reads the file back and
// asks the /__test paths what the service saw. Those paths also change the token lifetime and the
// browser's answer for the whole service, so a test that changes one puts it back straight after
// the run. secretsOf collects secrets from a state file, and expectNoSecrets searches captured
// output for them.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string statePath(const e2e::Env& env) { return env.at("VELMORANE_CONFIG_DIR") + "/state.json"; }

// Creates only the last two directory levels, so whatever lies above them must exist. mkdir fails
// without harm on a directory that is already there, which lets a test plant one state after
// another.
void writeState(const e2e::Env& env, const std::string& content) {
  std::string dir = env.at("VELMORANE_CONFIG_DIR");
  ::mkdir(dir.substr(0, dir.rfind('/')).c_str(), 0700);
  ::mkdir(dir.c_str(), 0700);
  // The temporary stream closes at the semicolon, so the content is on disk before the mode is set
  // and before the program reads it.
  std::ofstream(statePath(env)) << content;
  ::chmod(statePath(env).c_str(), 0600);
}

json test(const std::string& method, const std::string& path, const json& body = nullptr) {
  auto& c = Cloud::shared();
  return c.request(method, c.url("VELMORANE_API_URL") + path, body);
}

// The count belongs to the shared service, so tests compare it before and after a run, not with a
// fixed number.
int refreshCount() { return test("GET", "/__test/refresh-count")["count"].get<int>(); }

// Returns only the permission bits. A file that can't be examined gives 0, which fails a
// comparison with 0600.
mode_t fileMode(const std::string& path) {
  struct stat sb {};
  if (::stat(path.c_str(), &sb) != 0) return 0;
  return sb.st_mode & 0777;
}

// Every secret of a state file, for checks that they appear nowhere else.
std::vector<std::string> secretsOf(const std::string& stateText) {
  std::vector<std::string> out;
  // With exceptions turned off, text that isn't JSON gives a discarded value, so an empty state
  // simply has no secrets.
  json st = json::parse(stateText, nullptr, false);
  if (st.is_discarded()) return out;
  // Each key is looked for before it is read: operator[] would insert a null for an absent one,
  // and turning that into a string throws. A token without a refresh_token is a normal input here.
  for (const char* k : {"access_token", "refresh_token"})
    if (st.contains("token") && st["token"].contains(k)) out.push_back(st["token"][k]);
  if (st.contains("anon_key")) out.push_back(st["anon_key"]);
  return out;
}

// The secrets must not be empty strings, since find locates those in every text. An empty list
// checks nothing.
void expectNoSecrets(const std::vector<std::string>& secrets, const std::string& text, const std::string& where) {
  for (const auto& s : secrets) EXPECT_EQ(text.find(s), std::string::npos) << "a secret in " << where;
}

// A directory holding an `xdg-open` that behaves as a browser: it follows
// the sign-in URL and its redirects to the loopback callback, and records
// the command line it was started with.
struct StandInBrowser {
  // Declared before argvLog, whose initial value is built from it.
  std::string dir = e2e::tempDir("browser");
  std::string argvLog = dir + "/argv";
  StandInBrowser() {
    std::string script = dir + "/xdg-open";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "printf '%s\\n' \"$0\" \"$@\" >> '" << argvLog << "'\n"
                          << "exec curl -s -L -o /dev/null \"$1\"\n";
    ::chmod(script.c_str(), 0755);
  }
  e2e::Env env() const {
    auto e = Cloud::shared().env();
    // Put first so that this xdg-open is found before a real one; the old PATH stays behind it for
    // the script to find curl.
    e["PATH"] = dir + ":" + e["PATH"];
    return e;
  }
};

// A signed-in state.json, signed in as a user would, whose access token
// the service gave a lifetime of thirty seconds: due at its next use.
json dueState() {
  StandInBrowser browser;
  auto env = browser.env();
  // Due for the client (a minute or less left) but still good at the service
  // while the login itself runs, however slow the machine.
  test("POST", "/__test/token-ttl", {{"seconds", 30}});
  auto r = velmorane({"auth", "login", "--json"}, env);
  // Restored before any check, so a failed login doesn't leave the short lifetime behind. Later
  // refreshes then get 3600 seconds, which the refresh tests expect.
  test("POST", "/__test/token-ttl", {{"seconds", 3600}});
  // A non-fatal check, because the ASSERT macros need a function that returns void.
  EXPECT_EQ(r.code, 0) << r.err;
  json st = json::parse(readFile(statePath(env)));
  EXPECT_EQ(st["token"]["expires_in"], 30);
  return st;
}

TEST(Auth, StatusInEachIdentityAndLogout) {
  auto env = Cloud::shared().env();
  struct Case {
    // state is the content to plant, line the whole plain output, and word the status in the JSON
    // document.
    std::string state, line, word;
  } cases[] = {
      {"", "Not signed in. `velmorane run` starts a free trial.\n", "signed_out"},
      {R"({"anon_key":"anon_secret_key_1","last":"box"})",
       "Free trial on this device. `velmorane auth login` keeps your computer.\n", "free_trial"},
      {test("POST", "/__test/login", json::object())["state"].dump(), "Signed in.\n", "signed_in"},
      {R"({"token":{"access_token":"at_secret_1","expiry":"2099-01-01T00:00:00Z"},"anon_key":"anon_secret_key_2","last":""})",
       "Signed in.\n", "signed_in"},
  };
  // The last case holds both a token and a trial key and expects signed_in: the token decides.
  for (const auto& c : cases) {
    // An empty state means no file at all. A file with nothing in it would be a different case, an
    // unreadable state.
    if (c.state.empty())
      ::unlink(statePath(env).c_str());
    else
      writeState(env, c.state);
    auto secrets = secretsOf(c.state);
    auto text = velmorane({"auth", "status"}, env);
    EXPECT_EQ(text.code, 0);
    EXPECT_EQ(text.out, c.line);
    auto doc = velmorane({"auth", "status", "--json"}, env);
    EXPECT_EQ(doc.out, "{\n  \"status\": \"" + c.word + "\"\n}\n");
    expectNoSecrets(secrets, text.out + text.err + doc.out + doc.err, "auth status");
  }

  // Signing out forgets everything and tells no one.
  test("DELETE", "/__test/requests");
  auto out = velmorane({"auth", "logout"}, env);
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(out.out, "Signed out.\n");
  EXPECT_NE(::access(statePath(env).c_str(), F_OK), 0);
  // The log was cleared just before signing out, so four empty groups mean that logout sent no
  // request.
  EXPECT_EQ(test("GET", "/__test/requests"), (json{{"api", json::object()}, {"sandbox", json::object()},
                                                  {"auth", json::object()}, {"dl", json::object()}}));
  // Signing out with no state file left succeeds too and gives the same status.
  auto again = velmorane({"auth", "logout", "--json"}, env);
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.out, "{\n  \"status\": \"signed_out\"\n}\n");

  // Usage errors of auth exit with 1, where those of other commands exit with 2.
  for (std::vector<std::string> args : {std::vector<std::string>{"auth"}, {"auth", "whoami"}}) {
    auto r = velmorane(args, env);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "velmorane: usage: velmorane auth login|logout|status\n");
  }
}

TEST(Auth, UnreadableStateFailsEverySubcommandAndIsKept) {
  auto env = Cloud::shared().env();
  writeState(env, "{not json");
  // Even the unknown subcommand reports state.json and not its usage, so the state is read before
  // the subcommand is looked at.
  for (std::string sub : {"status", "logout", "login", "bogus"}) {
    auto r = velmorane({"auth", sub, "--json"}, env);
    EXPECT_EQ(r.code, 1) << sub;
    EXPECT_NE(r.out.find("state.json"), std::string::npos) << sub << ": " << r.out;
  }
  // Neither logout nor login may replace a file that couldn't be read.
  EXPECT_EQ(readFile(statePath(env)), "{not json");
}

TEST(Auth, BrowserLoginBindsTheTrialComputerAndGreets) {
  StandInBrowser browser;
  auto env = browser.env();
  // A free trial on this device first, with a computer of its own to move.
  json trial = Cloud::shared().request("POST", Cloud::shared().url("VELMORANE_API_URL") + "/v1/anon", nullptr,
                                       {{"X-Velmorane-Device", std::string(64, 'a')}});
  std::string anonKey = trial["anonKey"];
  // last and welcomed are planted to show further down that signing in carries them over, while
  // anon_key goes.
  writeState(env, json{{"anon_key", anonKey}, {"last", "trial-box"}, {"welcomed", true}}.dump());
  test("DELETE", "/__test/requests");

  auto r = velmorane({"auth", "login"}, env);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("Opening your browser to sign in...\nIf it doesn't open, visit:\n  "), std::string::npos);
  EXPECT_NE(r.err.find("  │ Signed in as test@velmorane.test.\n"
                       "  │ trial-box  your free computer, now in your account\n"
                       "  │ \n"
                       "  │ velmorane run my-agent  a new computer\n"
                       "  │ velmorane usage  credit left\n"
                       "  │ velmorane  everything else, from one menu\n\n"),
            std::string::npos)
      << r.err;
  auto counts = test("GET", "/__test/requests");
  EXPECT_EQ(counts["api"]["POST /v1/anon/claim"], 1);
  EXPECT_EQ(counts["api"]["GET /teams"], 1);

  std::string saved = readFile(statePath(env));
  json st = json::parse(saved);
  EXPECT_EQ(st["team_id"], "team-test");
  EXPECT_EQ(st["last"], "trial-box");
  EXPECT_EQ(st["welcomed"], true);
  EXPECT_FALSE(st.contains("anon_key"));
  EXPECT_FALSE(st["token"]["refresh_token"].get<std::string>().empty());
  EXPECT_EQ(fileMode(statePath(env)), 0600u);

  auto secrets = secretsOf(saved);
  // The claim has removed the trial key from the saved file, so secretsOf can't find it there and
  // it is added by hand.
  secrets.push_back(anonKey);
  std::string argv = readFile(browser.argvLog);
  // Also shows that the log has content; with an empty one the search for secrets below would pass
  // without testing anything.
  EXPECT_NE(argv.find("code_challenge="), std::string::npos) << "the stand-in browser was used";
  expectNoSecrets(secrets, r.out + r.err, "the output of auth login");
  expectNoSecrets(secrets, argv, "the browser's command line");
  EXPECT_EQ(velmorane({"auth", "status", "--json"}, env).out, "{\n  \"status\": \"signed_in\"\n}\n");

  // Signing in again: no trial to claim, and under --json only the document.
  test("DELETE", "/__test/requests");
  auto j = velmorane({"auth", "login", "--json"}, env);
  ASSERT_EQ(j.code, 0) << j.err;
  EXPECT_EQ(j.out, "{\n  \"status\": \"signed_in\"\n}\n");
  EXPECT_FALSE(test("GET", "/__test/requests")["api"].contains("POST /v1/anon/claim"));

  // A trial that can no longer be claimed: the sign-in still succeeds, the
  // warning goes to standard error, and standard output keeps to the document.
  writeState(env, json{{"anon_key", anonKey}}.dump());
  // The planted key is the one claimed by the first login above, so the service answers this claim
  // with 409.
  auto w = velmorane({"auth", "login", "--json"}, env);
  ASSERT_EQ(w.code, 0) << w.err;
  EXPECT_EQ(w.out, "{\n  \"status\": \"signed_in\"\n}\n");
  EXPECT_NE(w.err.find("Couldn't move your free computer into your account: this free trial was already claimed (409)\n"),
            std::string::npos)
      << w.err;
  json after = json::parse(readFile(statePath(env)));
  EXPECT_TRUE(after.contains("token"));
  // The key is dropped even though its claim failed, so the next login won't try it again.
  EXPECT_FALSE(after.contains("anon_key"));
}

TEST(Auth, BrowserLoginRefusedSignsNoOneIn) {
  StandInBrowser browser;
  auto env = browser.env();
  test("POST", "/__test/browser", {{"mode", "deny"}});
  auto r = velmorane({"auth", "login"}, env);
  // Set back before the checks, because later tests sign in through the same service.
  test("POST", "/__test/browser", {{"mode", "approve"}});
  EXPECT_EQ(r.code, 1);
  // Compares from the last "velmorane: " on, since the lines about opening the browser come before
  // the error.
  EXPECT_EQ(r.err.substr(r.err.rfind("velmorane: ")), "velmorane: sign-in failed: access_denied the user cancelled the sign-in\n");
  EXPECT_NE(::access(statePath(env).c_str(), F_OK), 0);
}

TEST(Auth, DeviceLoginApprovedThroughTheService) {
  auto env = Cloud::shared().env();
  // The two extra words must not keep the login from going ahead.
  e2e::Pty pty({"auth", "login", "--device", "extra", "words"}, env);
  ASSERT_TRUE(pty.waitFor("Waiting...")) << pty.output();
  std::string out = pty.output();
  auto at = out.find("enter:");
  ASSERT_NE(at, std::string::npos);
  // Skips the six characters of "enter:" and the blanks after them. With "enter: AB-12\r\n" found
  // at 100, the search starts at 106 and stops at 107, and the code is the five characters up to
  // the \r.
  at = out.find_first_not_of(" \r\n", at + 6);
  std::string code = out.substr(at, out.find_first_of(" \r\n", at) - at);
  EXPECT_NE(out.find("To sign in, open " + Cloud::shared().url("VELMORANE_AUTH_URL") + "/device on any device"),
            std::string::npos)
      << out;
  // Plays the user who types the code on another device; the login can finish only after this.
  test("POST", "/__test/device", {{"user_code", code}});
  EXPECT_EQ(pty.wait(std::chrono::seconds(30)), 0) << pty.output();
  EXPECT_NE(pty.output().find("Signed in as test@velmorane.test."), std::string::npos) << pty.output();
  expectNoSecrets(secretsOf(readFile(statePath(env))), pty.output(), "the device login's output");
  EXPECT_EQ(fileMode(statePath(env)), 0600u);
}

TEST(Auth, NoLocalBrowserInARemoteShellMeansTheDeviceFlow) {
  StandInBrowser browser;
  auto env = browser.env();
  env["SSH_CONNECTION"] = "10.0.0.1 5000 10.0.0.2 22";
  e2e::Pty pty({"auth", "login"}, env);
  EXPECT_TRUE(pty.waitFor("To sign in, open ")) << pty.output();
  // readFile gives an empty string for a file that doesn't exist, so this holds when the script
  // never ran.
  EXPECT_EQ(readFile(browser.argvLog), "") << "no browser is started";
}

TEST(Auth, ADueTokenIsRefreshedOnceAndSaved) {
  auto env = Cloud::shared().env();
  json start = dueState();
  writeState(env, start.dump());
  int before = refreshCount();
  auto r = velmorane({"ls", "--json"}, env);
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_EQ(refreshCount(), before + 1);
  std::string saved = readFile(statePath(env));
  json st = json::parse(saved);
  EXPECT_NE(st["token"]["access_token"], start["token"]["access_token"]);
  EXPECT_EQ(st["token"]["expires_in"], 3600);
  EXPECT_EQ(fileMode(statePath(env)), 0600u);
  auto secrets = secretsOf(saved);
  // Both the old and the new tokens are searched for, since the run handled both.
  for (const auto& s : secretsOf(start.dump())) secrets.push_back(s);
  expectNoSecrets(secrets, r.out + r.err, "ls");

  // The fresh token is used as it is.
  EXPECT_EQ(velmorane({"ls", "--json"}, env).code, 0);
  EXPECT_EQ(refreshCount(), before + 1);
}

TEST(Auth, ManyRunsDueAtOnceSpendTheRefreshTokenOnce) {
  auto env = Cloud::shared().env();
  writeState(env, dueState().dump());
  int before = refreshCount();
  std::vector<std::future<e2e::Run>> runs;
  // launch::async gives each run its own thread; the default policy could defer them all and run
  // them one by one in get().
  for (int i = 0; i < 8; ++i)
    runs.push_back(std::async(std::launch::async, [&env] { return velmorane({"ls", "--json"}, env); }));
  for (auto& f : runs) {
    auto r = f.get();
    EXPECT_EQ(r.code, 0) << r.err << r.out;
  }
  // Read only after all eight runs have ended. Eight separate refreshes would give before + 8.
  EXPECT_EQ(refreshCount(), before + 1);
  json st = json::parse(readFile(statePath(env)));
  EXPECT_EQ(st["token"]["expires_in"], 3600);
  // Whatever each run adopted, the one token left is good for the next.
  EXPECT_EQ(velmorane({"ls", "--json"}, env).code, 0);
  EXPECT_EQ(refreshCount(), before + 1);
}

TEST(Auth, ARefusedRefreshAsksToSignInAgainWithoutTheToken) {
  auto env = Cloud::shared().env();
  json st = dueState();
  // Only the refresh token is replaced. The access token is still due, so ls has to try the
  // refresh and is refused.
  st["token"]["refresh_token"] = "bogus_refresh_secret";
  writeState(env, st.dump());
  auto r = velmorane({"ls"}, env);
  EXPECT_EQ(r.code, 1);
  // rfind with position 0 matches only at the start, so this is a test for a prefix.
  EXPECT_EQ(r.err.rfind("velmorane: your session expired (token: 400 Bad Request invalid_grant", 0), 0u) << r.err;
  EXPECT_TRUE(r.err.ends_with("); run `velmorane auth login`\n")) << r.err;
  expectNoSecrets(secretsOf(st.dump()), r.out + r.err, "the refresh error");
  // A refused refresh leaves the saved token as it was.
  EXPECT_EQ(json::parse(readFile(statePath(env)))["token"]["refresh_token"], "bogus_refresh_secret");
}

}  // namespace
