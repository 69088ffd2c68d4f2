// Waking, stopping, forking, deleting and reading the logs of computers, as
// a user and a script see it, against the local service.
#include <regex>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "harness.h"

namespace {

using namespace e2e;
using nlohmann::json;

// The service's record of the newest computer of that name, or null.
json computerNamed(const std::string& name) {
  // The first match wins, so "newest" rests on the service listing its newest computers first.
  // Names can repeat across the accounts these tests make.
  json all = Cloud::shared().request("GET", api("/__test/computers"));
  for (const json& c : all)
    if (c.value("name", "") == name) return c;
  return nullptr;
}

// The computer must exist: value() throws on the null that computerNamed gives for an unknown
// name, so a missing computer fails the test instead of passing as an empty state.
std::string stateOf(const std::string& name) { return computerNamed(name).value("state", ""); }

// A route that was not asked for counts as 0, which lets a test assert that a call wasn't made.
// Call resetRequests() first, or the setup's own traffic is counted too.
int count(const std::string& route) { return requests().at("api").value(route, 0); }

TEST(Start, WakesTheLastUsedThenTheNewestStoppedAndRemembersIt) {
  Account a = signedIn();
  create(a, "wake-old");
  create(a, "wake-new");
  change("wake-old", {{"state", "paused"}});
  change("wake-new", {{"state", "paused"}});
  json st = a.state;
  // The older computer is made the last used, so the two rules disagree: picking by last use gives
  // wake-old, picking by age gives wake-new.
  st["last"] = "wake-old";
  Env env = envWith(st);

  auto first = velmorane({"start"}, env);
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out, "");
  EXPECT_NE(first.err.find("Ready in"), std::string::npos) << first.err;
  EXPECT_EQ(stateOf("wake-old"), "running");
  EXPECT_EQ(stateOf("wake-new"), "paused");
  json saved = readState(env);
  EXPECT_EQ(saved["last"], "wake-old");
  EXPECT_TRUE(saved["known"].contains("wake-old")) << saved.dump();

  // The last used one runs now, so the newest stopped one is next.
  auto second = velmorane({"start", "--json"}, env);
  EXPECT_EQ(second.code, 0) << second.err;
  json doc = json::parse(second.out, nullptr, false);
  EXPECT_EQ(doc["id"], "wake-new");
  EXPECT_EQ(doc["status"], "running");
  EXPECT_EQ(stateOf("wake-new"), "running");

  // Both computers run by now, so neither rule finds a candidate, and that is a failure rather
  // than a quiet success.
  auto none = velmorane({"start"}, env);
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err, "velmorane: nothing to start; all your computers are running\n");

  resetRequests();
  auto running = velmorane({"start", "wake-old"}, env);
  EXPECT_EQ(running.code, 0) << running.err;
  EXPECT_EQ(running.out, "wake-old is already running.\n");
  // Naming a computer that already runs leaves it as the last used, though no connect call is made
  // for it.
  EXPECT_EQ(readState(env)["last"], "wake-old");
  EXPECT_EQ(count("POST /sandboxes/" + computerNamed("wake-old").value("sandboxID", "") + "/connect"), 0);

  // An account without computers gets a different message from one whose computers all run.
  auto empty = velmorane({"start"}, envWith(signedIn().state));
  EXPECT_EQ(empty.err, "velmorane: no computers yet; start one with `velmorane run`\n");
}

TEST(Start, AWokenManagedComputerIsReportedRunningByStartAndRun) {
  Account a = signedIn();
  create(a, "managed-wake");
  change("managed-wake", {{"managed", true}});
  Env env = envWith(a.state);
  for (std::vector<std::string> args : {std::vector<std::string>{"start", "managed-wake", "--json"},
                                        std::vector<std::string>{"run", "managed-wake", "--json"}}) {
    // Paused on each pass, because the command before it left the computer running and there would
    // be nothing to wake.
    change("managed-wake", {{"state", "paused"}});
    auto r = velmorane(args, env);
    ASSERT_EQ(r.code, 0) << args[0] << ": " << r.err;
    json doc = json::parse(r.out, nullptr, false);
    EXPECT_EQ(doc["status"], "running") << args[0] << ": " << r.out;
    // The bound is 2,588,400 seconds. A missing field reads as 0 and fails here as well.
    EXPECT_GT(doc.value("runtime_remaining_seconds", 0), 719 * 3600) << args[0] << ": " << r.out;
    EXPECT_EQ(stateOf("managed-wake"), "running");
  }
}

TEST(Stop, TrialReportsTheHourSplitAndASecondStopChangesNothing) {
  Account a = trial();
  create(a, "trial-stop");
  // Five seconds above the half hour leave room for a slow run: 1805 left is 30m 05s, with 1795
  // used, or 29m 55s. Four seconds later it is 30m 01s and 29m 59s, which still fits the pattern
  // below; at 1800 the minutes would no longer match.
  change("trial-stop", {{"trialRemainingSeconds", 1805}});
  Env env = envWith(a.state);

  auto r = velmorane({"stop", "trial-stop"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.out, m,
                               std::regex("Computer stopped\\.\n\nRuntime used: 29m (\\d\\d)s\nRuntime remaining: "
                                          "30m (\\d\\d)s\n")))
      << r.out;
  // The seconds differ from run to run but their sum doesn't: 55 + 05 and 59 + 01 both make 60.
  EXPECT_EQ(std::stoi(m[1]) + std::stoi(m[2]), 60) << "used and left make the hour";
  EXPECT_EQ(stateOf("trial-stop"), "paused");

  resetRequests();
  auto again = velmorane({"stop", "trial-stop", "--json"}, env);
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(json::parse(again.out, nullptr, false)["status"], "stopped") << again.out;
  auto text = velmorane({"stop", "trial-stop"}, env);
  EXPECT_EQ(text.out, "trial-stop is already stopped.\n");
  json seen = requests();  // a range over a member of a temporary would outlive it
  // Any route with /pause in it fails, so this covers both the ordinary and the managed endpoint,
  // for the JSON and the text form of the second stop.
  for (const auto& [route, n] : seen.at("api").items()) EXPECT_EQ(route.find("/pause"), std::string::npos) << route;
}

TEST(Stop, ManagedComputersPauseThroughTheirOwnEndpoint) {
  Account a = signedIn();
  std::string id = create(a, "managed-stop").at("sandboxID");
  change("managed-stop", {{"managed", true}});
  Env env = envWith(a.state);
  resetRequests();
  auto r = velmorane({"stop", "managed-stop"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  // The match must cover the whole output, so a "Runtime remaining" line, as a trial gets, would
  // fail it. Milliseconds are allowed because the computer may have run for less than a second.
  EXPECT_TRUE(std::regex_match(r.out, std::regex("Computer stopped\\.\n\nRuntime used: \\d+(ms|s)\n"))) << r.out;
  EXPECT_EQ(count("POST /v1/computers/" + id + "/pause"), 1);
  EXPECT_EQ(stateOf("managed-stop"), "paused");

  auto logs = velmorane({"logs", "managed-stop"}, env);
  EXPECT_EQ(logs.code, 1);
  EXPECT_EQ(logs.err,
            "velmorane: managed computers return command output directly; use velmorane instant for Instant commands "
            "or the SDK for this computer\n");
}

TEST(Fork, CopiesFilesIntoANewComputerThatRmDeletesWithItsSnapshot) {
  Account a = signedIn();
  create(a, "fork-src");
  Env env = envWith(a.state);
  auto wrote = velmorane({"exec", "fork-src", "--", "sh", "-c", "echo kept > note.txt"}, env);
  ASSERT_EQ(wrote.code, 0) << wrote.err;

  auto r = velmorane({"fork", "fork-src", "fork-dst"}, env);
  ASSERT_EQ(r.code, 0) << r.err;
  // The optional second group admits durations of one part or two, such as 850ms or 1m 5s.
  EXPECT_TRUE(std::regex_match(r.out, std::regex("✓ Files, memory and running programs copied\n✓ Ready in \\S+( \\S+)?\n\n"
                                                 "Runs until idle for an hour, then pauses · everything is kept\n\n")))
      << r.out;
  EXPECT_EQ(r.err, "Forking fork-src into fork-dst\n");
  json made = computerNamed("fork-dst");
  // Stops here on null, since the metadata read next needs a real record.
  ASSERT_FALSE(made.is_null());
  // Read before rm, which removes the record; the DELETE route checked later is built from it.
  std::string snapshot = made["metadata"].value("velmorane.snapshot", "");
  EXPECT_FALSE(snapshot.empty());
  EXPECT_EQ(made["metadata"].value("velmorane.forkOf", ""), "fork-src");
  EXPECT_EQ(readState(env)["last"], "fork-dst");

  // The fork is the last computer now: exec needs no name.
  auto read = velmorane({"exec", "--", "sh", "-c", "cat note.txt; hostname"}, env);
  // The first line shows that the file was copied, the second that exec ran in the fork and not in
  // its source.
  EXPECT_EQ(read.out, "kept\nfork-dst\n");

  resetRequests();
  auto gone = velmorane({"rm", "fork-dst"}, env);
  EXPECT_EQ(gone.code, 0) << gone.err;
  EXPECT_EQ(gone.out, "Deleted fork-dst.\n");
  EXPECT_EQ(count("DELETE /templates/" + snapshot), 1);
  json saved = readState(env);
  // Deleting the last used computer clears the name, so a later command without one isn't pointed
  // at a computer that is gone.
  EXPECT_EQ(saved["last"], "");
  EXPECT_FALSE(saved.value("known", json::object()).contains("fork-dst")) << saved.dump();
  EXPECT_TRUE(computerNamed("fork-dst").is_null());

  auto doc = velmorane({"rm", "fork-src", "--json"}, env);
  EXPECT_EQ(doc.out, "{\n  \"id\": \"fork-src\",\n  \"status\": \"deleted\"\n}\n");
}

TEST(Fork, RefusalsComeBeforeAnythingIsMade) {
  Account a = signedIn();
  create(a, "fork-a");
  create(a, "fork-b");
  Env env = envWith(a.state);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"fork", "fork-a", "fork-b"}, "velmorane: there's already a computer named \"fork-b\"\n"},
      {{"fork", "fork-a", "Bad_Name"},
       "velmorane: \"Bad_Name\" isn't a valid name: use a-z, 0-9 and -, up to 32 characters\n"},
      {{"fork", "fork-a"}, "velmorane: name your new computer: velmorane fork fork-a fork-a-copy\n"},
  };
  // Reset after the two creates, so that the final count of POST /sandboxes covers only the
  // refused forks.
  resetRequests();
  for (const auto& c : cases) {
    auto r = velmorane(c.args, env);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, c.err);
  }
  // Neither name exists, so the account check has to come before the source is looked up.
  auto trialFork = velmorane({"fork", "x", "y"}, envWith(trial().state));
  EXPECT_EQ(trialFork.err, "velmorane: forking makes a second computer, which needs an account: velmorane auth login\n");
  EXPECT_EQ(count("POST /sandboxes"), 0);
}

TEST(Fork, AtAConsoleWithoutANewNameAsksForOne) {
  Account a = signedIn();
  create(a, "ask-src");
  Pty pty({"fork", "ask-src"}, envWith(a.state));
  ASSERT_TRUE(pty.waitFor("Name your new computer: ")) << pty.output();
  pty.send("ask-src\n");  // taken
  ASSERT_TRUE(pty.waitFor("You already have a computer named ask-src.")) << pty.output();
  // The prompt takes capitals and lowers them: the computer is looked up as ask-copy.
  pty.send("Ask-Copy\n");
  EXPECT_EQ(pty.wait(), 0) << pty.output();
  EXPECT_FALSE(computerNamed("ask-copy").is_null());
}

TEST(Logs, LinesForPeopleAndEntriesForScripts) {
  Account a = signedIn();
  create(a, "logs-box");
  // The pause adds a second entry to the one from creation, hence the lower bound of 2 below.
  change("logs-box", {{"state", "paused"}});
  Env env = envWith(a.state);

  auto text = velmorane({"logs", "logs-box"}, env);
  EXPECT_EQ(text.code, 0) << text.err;
  // The level fills five columns, left-aligned: "INFO " passes, and a leading space fails.
  std::regex line("[A-Z][a-z]{2} \\d\\d \\d\\d:\\d\\d:\\d\\d  [^ ].{4} .*");
  size_t lines = 0;
  std::istringstream in(text.out);
  for (std::string l; std::getline(in, l); ++lines) EXPECT_TRUE(std::regex_match(l, line)) << l;
  EXPECT_GE(lines, 2u) << text.out;  // created, then paused

  auto doc = velmorane({"logs", "logs-box", "--json"}, env);
  // The ordered type keeps keys as printed; plain json would sort them to level, message,
  // timestamp and the key check would fail.
  auto entries = nlohmann::ordered_json::parse(doc.out, nullptr, false);
  ASSERT_TRUE(entries.is_array()) << doc.out;
  EXPECT_EQ(entries.size(), lines);
  for (const auto& e : entries) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : e.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "level", "message"}));
  }
}

}  // namespace
