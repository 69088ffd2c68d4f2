// Account, usage, billing, API keys and the setup check, run as a user
// would against the local service: signed in, on a free trial, signed out.
#include <sys/stat.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "harness.h"

namespace {

using e2e::velmorane;
using nlohmann::json;

// A UTC day n days before today, as usage entries name it.
std::string daysAgo(int n) {
  // UTC has no daylight saving, so taking off 86400 seconds a day lands on the wanted date at any
  // hour.
  time_t t = time(nullptr) - n * 86400;
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[16];
  strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// The service is shared between tests, so what is set here lasts beyond the test; setting usage to
// null brings back the computed figures.
void setAccount(const json& members) { e2e::Cloud::shared().request("POST", e2e::api("/__test/me"), members); }

// A base URL where nothing listens: a port bound and let go again.
std::string deadURL() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and the system picks a free one, which getsockname reads back below.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

TEST(Account, RowsAndJSONOfAProAccount) {
  // Amounts are in seconds. The trial has no granted member and a negative rest, to show how both
  // come out.
  setAccount({{"name", "Ada Lovelace"},
              {"provider", "github"},
              {"since", "2026-11-02T08:00:00Z"},
              {"plan", "pro"},
              {"renews", "2027-03-07T08:00:00Z"},
              {"cancelAtPeriodEnd", true},
              {"credit", {{"month", {{"remaining", 7200}, {"granted", 36000}}}, {"trial", {{"remaining", -90}}}}},
              {"usage", json::array({{{"day", daysAgo(0)}, {"computer", "box"}, {"seconds", 5400}},
                                     {{"day", daysAgo(3)}, {"computer", "ci"}, {"seconds", 600}},
                                     {{"day", "1999-01-01"}, {"computer", "old"}, {"seconds", 60}}})}});
  auto env = e2e::envWith(e2e::signedIn().state);

  auto r = velmorane({"account"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("  Name      Ada Lovelace\n  Email     test@velmorane.test\n"
                       "  Sign-in   GitHub · member since 2 Nov 2026\n  Plan      Pro · ends 7 Mar 2027\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("(velmorane billing opens it)"), std::string::npos);

  r = velmorane({"account", "--json"}, env);
  ASSERT_EQ(r.code, 0) << r.err;
  json j = json::parse(r.out);
  // Names are matched with their exact case: "Name" and "Credit" stand next to
  // "cancelAtPeriodEnd", and the service's "remaining" comes out as "Remaining".
  EXPECT_EQ(j["Name"], "Ada Lovelace");
  EXPECT_EQ(j["Renews"], "2027-03-07T08:00:00Z");
  EXPECT_EQ(j["cancelAtPeriodEnd"], true);
  // The member the service left out is printed as 0 instead of being dropped.
  EXPECT_EQ(j["Credit"]["trial"], json({{"Remaining", -90}, {"Granted", 0}}));
  EXPECT_EQ(j["Usage"][0]["Seconds"], 5400);

  r = velmorane({"usage"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  // Credit left is 7200 - 90 = 7110 seconds, cut to 1h 58m. The trial's -90 seconds are cut
  // towards zero, to -1m. The use adds up the entries sent, 5400 + 600 + 60 = 6060 seconds, which
  // is 1h 41m.
  EXPECT_NE(r.out.find("  Credit left   1h 58m (small-computer hours; large uses 2×)\n"
                       "                month 2h 00m · trial 0h -1m\n"
                       "  Last 30 days  1h 41m\n"),
            std::string::npos)
      << r.out;
  // The last four days of the chart: 600 seconds three days ago give the lowest bar, two days have
  // none, and today's 5400 give the full one.
  EXPECT_NE(r.out.find("▁··█\n  30 days ago              today\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  By computer\n  box                      1h 30m\n  ci                       0h 10m\n"
                       "  old                      0h 01m\n"),
            std::string::npos);
  EXPECT_EQ(r.out.find('\033'), std::string::npos) << "no colour into a pipe";

  r = velmorane({"usage", "--json"}, env);
  ASSERT_EQ(r.code, 0) << r.err;
  j = json::parse(r.out);
  // Lower case at the top here, unlike account --json, though the credit's inner members keep
  // their capitals.
  EXPECT_EQ(j["plan"], "pro");
  EXPECT_EQ(j["credit"]["month"]["Remaining"], 7200);
  EXPECT_EQ(j["usage"].size(), 3u);

  // Usage back to what the computers' run time says, and no renewal date.
  setAccount({{"usage", nullptr}, {"renews", nullptr}, {"plan", "Pro"}});
  r = velmorane({"account", "--json"}, env);
  // A missing date is null in the JSON, not an empty string.
  EXPECT_EQ(json::parse(r.out)["Renews"], nullptr);
  r = velmorane({"account"}, env);
  // The plan was set to "Pro" with a capital; only the exact "pro" used further up is shown as
  // Pro.
  EXPECT_NE(r.out.find("  Plan      Free · upgrade in the web app: velmorane billing\n"), std::string::npos);
}

TEST(Account, ColourOnlyOnAConsoleWithoutNoColor) {
  auto env = e2e::envWith(e2e::signedIn().state);
  setAccount({{"usage", json::array({{{"day", daysAgo(0)}, {"computer", "box"}, {"seconds", 60}}})}});
  // Removed so that the terminal alone decides on colour in the first run; it is set again for the
  // second.
  env.erase("NO_COLOR");
  env["TERM"] = "xterm-256color";
  {
    // A pseudo-terminal, because velmorane() reads the output through a pipe, where no colour is
    // printed in any case.
    e2e::Pty pty({"usage"}, env);
    EXPECT_EQ(pty.wait(), 0);
    EXPECT_NE(pty.output().find("\033[38;5;69mCredit left  \033[0m"), std::string::npos) << pty.output();
    EXPECT_NE(pty.output().find("\033[38;5;63m█\033[0m"), std::string::npos);
  }
  env["NO_COLOR"] = "1";
  for (const char* command : {"usage", "account"}) {
    e2e::Pty pty({command}, env);
    EXPECT_EQ(pty.wait(), 0);
    // Makes sure there was output at all: an empty one would pass the check for escapes below.
    EXPECT_NE(pty.output().find("Plan"), std::string::npos);
    EXPECT_EQ(pty.output().find('\033'), std::string::npos) << command;
  }
}

TEST(Account, NeedsAnAccount) {
  // A trial has saved state and the signed-out user has none, yet both must get the same refusal.
  auto trial = e2e::envWith(e2e::trial().state);
  auto signedOut = e2e::Cloud::shared().env();
  const std::string need = "velmorane: this needs an account; sign in first: velmorane auth login\n";
  const std::string keys = "velmorane: API keys need an account; sign in first: velmorane auth login\n";
  struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {{{"account"}, need}, {{"usage"}, need}, {{"keys"}, keys}, {{"keys", "create", "ci"}, keys}};
  for (const auto* env : {&trial, &signedOut})
    for (const auto& c : cases) {
      auto r = velmorane(c.args, *env);
      EXPECT_EQ(r.code, 1) << c.args[0];
      EXPECT_EQ(r.err, c.err) << c.args[0];
      EXPECT_EQ(r.out, "");
    }
  // With --json the error moves to standard output as an object, without the "velmorane: " in
  // front.
  auto r = velmorane({"account", "--json"}, trial);
  EXPECT_EQ(json::parse(r.out), json({{"error", "this needs an account; sign in first: velmorane auth login"}}));
}

TEST(Keys, MadeListedUsedAndRevoked) {
  auto user = e2e::signedIn();
  auto env = e2e::envWith(user.state);

  auto r = velmorane({"keys"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "No API keys. Make one: velmorane keys create <name>\n");
  // An empty list is still a JSON document, where the plain form prints a hint.
  r = velmorane({"keys", "ls", "--json"}, env);
  EXPECT_EQ(r.out, "[]\n");

  // The name goes as typed, blanks, slashes and all.
  r = velmorane({"keys", "create", "ci key/é"}, env);
  ASSERT_EQ(r.code, 0) << r.err;
  std::string secret = r.out.substr(0, r.out.find('\n'));
  // rfind with position 0 looks at the start only, so this is a test for a prefix. The same form
  // is used further down.
  ASSERT_EQ(secret.rfind("vm_", 0), 0u) << r.out;
  // 8 is the length of "keys rm ". The ID runs from there to the end of the output, and pop_back
  // takes off the final newline.
  std::string id = r.out.substr(r.out.rfind("keys rm ") + 8);
  id.pop_back();
  EXPECT_EQ(r.out, secret + "\n\nThis is the only time it's shown. Use it as VELMORANE_API_KEY.\nRevoke it with: velmorane keys rm " +
                       id + "\n");

  // The service honours the key; the program kept no copy of it.
  int status = 0;
  e2e::Cloud::shared().request("GET", e2e::api("/v1/computers"), nullptr, {{"X-Api-Key", secret}}, &status);
  EXPECT_EQ(status, 200);
  // Searches the whole state as text, so the key would be found under any member.
  EXPECT_EQ(e2e::readState(env).dump().find(secret), std::string::npos);

  r = velmorane({"keys", "ls"}, env);
  // The ID is wider than its column and pushes the rest along; the name is padded by columns, not bytes.
  std::string start = id + " ci key/é" + std::string(12, ' ') + " vm_…" + secret.substr(secret.size() - 4) + "  made ";
  // "ci key/é" fills 8 columns but 9 bytes, so 12 blanks bring it to 20. Of the key, only the
  // prefix and the last four characters are shown.
  EXPECT_EQ(r.out.rfind(start, 0), 0u) << r.out;
  EXPECT_NE(r.out.find(", used "), std::string::npos);
  r = velmorane({"keys", "--json"}, env);
  json list = json::parse(r.out);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["ID"], id);
  EXPECT_EQ(list[0]["Name"], "ci key/é");
  EXPECT_EQ(r.out.find(secret), std::string::npos);

  r = velmorane({"keys", "rm", id, "--json"}, env);
  EXPECT_EQ(json::parse(r.out), json({{"revoked", id}}));
  e2e::Cloud::shared().request("GET", e2e::api("/v1/computers"), nullptr, {{"X-Api-Key", secret}}, &status);
  // The same request gave 200 before: the key has to stop working at the service, not just leave
  // the list.
  EXPECT_EQ(status, 401);
  // Revoking the same ID again is an error and is not passed off as done.
  r = velmorane({"keys", "rm", id}, env);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "velmorane: computer not found\n");
}

TEST(Keys, AnIDIsOnePathSegment) {
  auto env = e2e::envWith(e2e::signedIn().state);
  // Clears the shared service's record, so that the counts below belong to this command alone.
  e2e::resetRequests();
  auto r = velmorane({"keys", "rm", "a/../b?c d%é#"}, env);
  EXPECT_EQ(r.err, "velmorane: computer not found\n");
  json api = e2e::requests()["api"];
  // The slashes, "?" and "#" would split the path or end it, and "%" has to be escaped so that the
  // ID decodes to what was typed. "é" is two bytes in UTF-8, hence %C3%A9.
  EXPECT_TRUE(api.contains("DELETE /v1/keys/a%2F..%2Fb%3Fc%20d%25%C3%A9%23")) << api.dump();
  // One entry: the ID is not looked up with another request first.
  EXPECT_EQ(api.size(), 1u) << api.dump();

  // A dot step would address another path: refused, nothing sent.
  for (std::string dots : {".", ".."}) {
    // Percent-encoding does not change a dot, so escaping can't turn these into ordinary names.
    e2e::resetRequests();
    r = velmorane({"keys", "rm", dots}, env);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "velmorane: \"" + dots + "\" is not a valid ID\n");
    EXPECT_EQ(e2e::requests()["api"].size(), 0u) << e2e::requests().dump();
  }
}

TEST(Billing, PrintsAndOpensTheWebApp) {
  // A stand-in opener that notes what it was given.
  std::string bin = e2e::tempDir("opener");
  std::string log = bin + "/opened";
  // The stream is a temporary and closes at the end of the statement, so the script is complete
  // before it is run.
  std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << log << "'\n";
  // It has to be executable, or the search through PATH would pass it over.
  chmod((bin + "/xdg-open").c_str(), 0755);
  auto env = e2e::Cloud::shared().env();  // no sign-in needed
  // Placed first, so that it is found ahead of an opener installed on the machine.
  env["PATH"] = bin + ":" + env["PATH"];

  auto r = velmorane({"billing", "--json"}, env);
  ASSERT_EQ(r.code, 0) << r.err;
  std::string url = json::parse(r.out)["url"];
  EXPECT_EQ(url.rfind("https://", 0), 0u);
  r = velmorane({"billing"}, env);
  EXPECT_EQ(r.out, "Opening " + url + " — plan, usage packs and billing are managed there.\n");
  // The opener runs detached; wait for its note rather than a fixed time.
  std::string opened;
  // At most 2000 rounds of 5 ms, about 10 seconds; the loop ends as soon as a line is there.
  for (int i = 0; i < 2000 && opened.empty(); ++i) {
    // Opened anew in each round, since the log does not exist until the opener has run.
    std::ifstream in(log);
    std::getline(in, opened);
    if (opened.empty()) usleep(5000);
  }
  EXPECT_EQ(opened, url);
}

TEST(Doctor, AllGreenThenEachFault) {
  auto env = e2e::envWith(e2e::signedIn().state);
  auto& cloud = e2e::Cloud::shared();
  auto r = velmorane({"doctor"}, env);
  EXPECT_EQ(r.code, 0) << r.out;
  // The order is fixed, and the JSON checks below rely on it: 0 is the config, 1 the API, 2 the
  // computer proxy, 3 the sign-in service and 4 the account or trial.
  EXPECT_EQ(r.out, "✓ config readable\n✓ API reachable (" + cloud.url("VELMORANE_API_URL") +
                       ")\n✓ computer proxy reachable (" + cloud.url("VELMORANE_SANDBOX_URL") +
                       ")\n✓ sign-in service reachable (" + cloud.url("VELMORANE_AUTH_URL") + ")\n✓ signed in\n");
  EXPECT_EQ(r.err, "");

  // A free trial's key is what the last check tries.
  r = velmorane({"doctor"}, e2e::envWith(e2e::trial().state));
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(r.out.ends_with("\n✓ signed in\n")) << r.out;

  // The sign-in service gone: only its own check fails.
  auto noSignIn = env;
  noSignIn["VELMORANE_AUTH_URL"] = deadURL() + "/api/auth";
  r = velmorane({"doctor", "--json"}, noSignIn);
  EXPECT_EQ(r.code, 1);
  // With --json the hint about --debug, which the plain run prints further down, is left out.
  EXPECT_EQ(r.err, "");
  json checks = json::parse(r.out);
  ASSERT_EQ(checks.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(checks[i]["ok"], i != 3) << checks[i].dump();
  // The name holds the address in use, so a wrong setting shows in the report.
  EXPECT_EQ(checks[3]["name"], "sign-in service reachable (" + noSignIn["VELMORANE_AUTH_URL"] + ")");
  EXPECT_FALSE(checks[3]["error"].get<std::string>().empty());
  // A check that passed has no error member at all, not an empty one.
  EXPECT_FALSE(checks[0].contains("error"));

  // A state file that does not decode: the trial check takes the last place.
  std::ofstream(env["VELMORANE_CONFIG_DIR"] + "/state.json") << "{not json";
  r = velmorane({"doctor"}, env);
  EXPECT_EQ(r.code, 1);
  // Only the start is compared; the decoder's own words follow it.
  EXPECT_EQ(r.out.rfind("✗ config readable: ", 0), 0u) << r.out;
  // An unreadable state does not stop the checks that come after it.
  EXPECT_NE(r.out.find("\n✓ API reachable"), std::string::npos);
  EXPECT_TRUE(r.out.ends_with("\n✓ free trial available on this device\n")) << r.out;
  EXPECT_EQ(r.err, "To see each request and its answer, run it again with --debug (or VELMORANE_DEBUG=1).\n");

  // Nothing answers at all: every network check fails, quickly, and none is skipped.
  auto down = e2e::baseEnv();
  // Each role gets a dead port of its own, so no check can pass through another's service.
  for (const char* role : {"VELMORANE_API_URL", "VELMORANE_SANDBOX_URL"}) down[role] = deadURL();
  down["VELMORANE_AUTH_URL"] = deadURL() + "/api/auth";
  r = velmorane({"doctor", "--json"}, down);
  EXPECT_EQ(r.code, 1);
  checks = json::parse(r.out);
  ASSERT_EQ(checks.size(), 5u);
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(checks[i]["ok"], false) << checks[i].dump();
  // The fifth check is still listed. Its name is that of the trial, as this environment holds no
  // sign-in.
  EXPECT_EQ(checks[4]["name"], "free trial available on this device");
}

// The proxy in the environment is what fails: the lines that went through
// it say which proxy.
TEST(Doctor, NamesTheProxyThatFailed) {
  auto env = e2e::envWith(e2e::signedIn().state);
  const std::string proxy = deadURL();
  // The services' own addresses are unchanged and still answer, so the failures below come from
  // the proxy.
  env["http_proxy"] = proxy;
  auto r = velmorane({"doctor"}, env);
  EXPECT_EQ(r.code, 1);
  for (const char* check : {"✗ API reachable (", "✗ computer proxy reachable (", "✗ sign-in service reachable ("}) {
    size_t at = r.out.find(check);
    ASSERT_NE(at, std::string::npos) << r.out;
    // Cuts out this check's line, so that the proxy must be named there and not just somewhere in
    // the output.
    std::string line = r.out.substr(at, r.out.find('\n', at) - at);
    EXPECT_NE(line.find(": proxy " + proxy + ": "), std::string::npos) << line;
  }
}

// Another local user who can write to the configuration directory or the
// state file could point every command at their own computers.
TEST(Config, ADirectoryOrFileOthersCanChangeIsRefused) {
  auto env = e2e::envWith(e2e::trial().state);
  const std::string dir = env["VELMORANE_CONFIG_DIR"];
  // The directory and the file are tried one at a time, each with the other in its proper mode, so
  // both checks are seen to work alone.
  for (std::string path : {dir, dir + "/state.json"}) {
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    // Adds write permission for group and others and leaves the remaining bits alone.
    ASSERT_EQ(chmod(path.c_str(), before.st_mode | 0022), 0);
    auto r = velmorane({"ls"}, env);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "velmorane: " + path +
                         " is writable by other users, who could redirect your commands to their computers: "
                         "fix it with chmod go-w " + path + "\n");
    // doctor still runs and reports the refusal as a failed check, where ls stops with an error.
    r = velmorane({"doctor"}, env);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.rfind("✗ config readable: " + path + " is writable by other users", 0), 0u) << r.out;
    // st_mode also holds the file type; the mask leaves the permission bits that chmod takes.
    ASSERT_EQ(chmod(path.c_str(), before.st_mode & 07777), 0);
    EXPECT_EQ(velmorane({"ls"}, env).code, 0) << "fixed as the error says";
  }
}

// Names, account details and errors from the service hold escape sequences
// that would set the window title, fill the clipboard or clear the screen.
TEST(Terminal, ServiceTextIsShownNotObeyed) {
  const std::string evil = "\x1b]0;owned\x07\x1b]52;c;aGk=\x07\x1b[2J";
  // What must appear instead: the escape byte as the four characters \x1b and the bell as \a, with
  // the printable rest unchanged.
  const std::string shown = "\\x1b]0;owned\\a\\x1b]52;c;aGk=\\a\\x1b[2J";
  auto a = e2e::signedIn();
  auto env = e2e::envWith(a.state);
  // Kept to put the name and email back at the end, because other tests use the same service.
  json before = e2e::Cloud::shared().request("GET", e2e::api("/v1/me"), nullptr, a.headers);
  setAccount({{"name", "Ada" + evil},
              {"email", "ada" + evil + "@example.com"},
              {"usage", json::array({{{"day", daysAgo(0)}, {"computer", "box" + evil}, {"seconds", 60}}})}});
  e2e::create(a, "vm" + evil);
  ASSERT_EQ(velmorane({"keys", "create", "ci" + evil}, env).code, 0);

  // Each command prints hostile text from another source: the account's name and email, a computer
  // in the usage, a key's name and a computer's ID.
  for (const std::vector<std::string>& cmd :
       std::vector<std::vector<std::string>>{{"account"}, {"usage"}, {"keys"}, {"ls"}}) {
    auto r = velmorane(cmd, env);
    EXPECT_EQ(r.code, 0) << cmd[0] << ": " << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << cmd[0] << ": " << r.out;
    // Needed beside the check above, which would also pass if the text were dropped altogether.
    EXPECT_NE(r.out.find(shown), std::string::npos) << cmd[0] << ": " << r.out;
  }
  // --json stays exact.
  auto doc = velmorane({"ls", "--json"}, env);
  // Parsing gives back the original bytes: JSON has its own escapes, and a script needs the exact
  // ID to name the computer again.
  EXPECT_EQ(json::parse(doc.out)[0]["id"], "vm" + evil);

  // The error line: an Instant computer's name in the refusal to connect to it.
  e2e::change("vm" + evil, {{"mode", "instant"}});
  auto r = velmorane({"exec", "vm" + evil, "--", "true"}, env);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
  // The refusal quotes the ID, so it has to be made visible on standard error as well.
  EXPECT_EQ(r.err.rfind("velmorane: vm" + shown + " uses Instant", 0), 0u) << r.err;

  // A member that was missing before is put back as an empty string.
  setAccount({{"name", before.value("name", "")}, {"email", before.value("email", "")}, {"usage", nullptr}});
}

}  // namespace
