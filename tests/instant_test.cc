// Instant mode as a user and a script see it, against the local service:
// the rates, consent, one-shot commands with their exact output and exit
// codes, the managed prompt on a real terminal, and promotion.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "harness.h"

namespace {

using e2e::Account;
using e2e::api;
using e2e::Cloud;
using e2e::envWith;
using e2e::Pty;
using e2e::requests;
using e2e::resetRequests;
using e2e::signedIn;
using e2e::velmorane;
using nlohmann::json;

// All tests here share one service, so what one leaves there (request counts, the capacity queue)
// is still set for the next. A test that counts requests calls resetRequests() first, and each
// test gives its computers names of its own.
Cloud& cloud() { return Cloud::shared(); }

// The exact text for a team with no terms of its own and the small size. Commands print it on
// standard error before anything else, so the tests compare it byte for byte. With --size large
// the VM line differs, and those tests look for "for the large VM" instead.
const std::string proRates =
    "Instant · PRO plan\n"
    "  $0.006 per CPU-hour after 10 included CPU-hours/month.\n"
    "  After promotion: CPU usage PLUS $0.010000/hour for the small VM.\n"
    "  A full VM's runtime charge continues while running, even if idle.\n"
    "  Eligible idle computers scale back; this is not an immediate downshift.\n"
    "  Separate CPU and VM balances. Exiting the prompt does not stop the computer.\n";
// On standard error it ends with this newline. The prompt test cuts the newline off, because a
// terminal shows \r\n.
const std::string promoted = "Instant promoted to a full VM; CPU usage and VM runtime are now both billed.\n";

// A signed-in user of a team of its own, with Instant's terms for that team.
struct User {
  // Must stay above env: members are initialised in the order they are declared, and env is built
  // from account.state.
  Account account = signedIn();
  e2e::Env env = envWith(account.state);
  // The terms name only what should differ for this team; the team id is added to the copy here.
  // The post happens in the constructor, so the terms are in force before the first command runs.
  explicit User(json terms = json::object()) {
    terms["team"] = account.headers.at("X-Team-ID");
    cloud().request("POST", api("/__test/instant"), terms);
  }
};

// Asks the service rather than velmorane ls, so the answer does not depend on the program under
// test. The request carries no account, which is why a name expected to be absent must not be used
// by another test.
bool exists(const std::string& name) {
  for (const auto& c : cloud().request("GET", api("/__test/computers")))
    if (c["name"] == name) return true;
  return false;
}

// A route that was not asked for has no entry in the log, so its absence is read as 0 instead of
// failing in get<int>().
int count(const std::string& server, const std::string& route) {
  json r = requests()[server];
  return r.contains(route) ? r[route].get<int>() : 0;
}

TEST(Instant, RefusalsBeforeAnythingStarts) {
  User user;
  e2e::Env signedOut = cloud().env();
  // env is a reference, which is sound because user and signedOut both outlive the array. The
  // codes keep two kinds of refusal apart: 2 for a wrong command line or missing consent, 1 for a
  // missing sign-in.
  struct Case {
    std::vector<std::string> args;
    const e2e::Env& env;
    int code;
    std::string err;
  } cases[] = {
      {{"instant"}, user.env, 2, "give Instant a name: velmorane instant my-agent"},
      {{"instant", "a", "b"}, user.env, 2, "unexpected argument \"b\"; see velmorane instant --help"},
      {{"instant", "usage", "--", "ls"}, user.env, 2, "usage does not execute commands"},
      {{"instant", "refused", "--size", "Large"}, user.env, 2, "--size must be small or large"},
      {{"instant", "refused", "--env", "KEY=hunter2"}, user.env, 2, "--env takes a variable name, not a secret value"},
      {{"instant", "refused", "--", "true"}, signedOut, 1, "Instant requires sign-in: velmorane auth login"},
      {{"instant", "usage"}, signedOut, 1, "Instant requires sign-in: velmorane auth login"},
      // Without consent and without a console: the rates, and how to opt in.
      {{"instant", "refused", "--", "true"}, user.env, 2,
       proRates + "\nNothing started. Read the rates, then pass --accept-billing to opt in"},
  };
  // After the User is set up and before the first refusal, so that the count below covers the
  // refused commands only.
  resetRequests();
  for (const auto& c : cases) {
    auto r = velmorane(c.args, c.env);
    EXPECT_EQ(r.code, c.code) << ::testing::PrintToString(c.args);
    // The prefix and the final newline are added here, so a case holds the bare message. In the
    // last case the rates therefore follow "velmorane: " on the same line.
    EXPECT_EQ(r.err, "velmorane: " + c.err + "\n") << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(exists("refused"));
  // Looking for the name "refused" would miss a computer made under another name, such as "a" from
  // the second case; the count of create requests catches that too.
  EXPECT_EQ(count("api", "POST /v1/computers"), 0);

  // With --json the refusal moves to standard output as a document. Its "error" has neither the
  // "velmorane: " prefix nor the final newline.
  auto doc = velmorane({"instant", "refused", "--json", "--", "true"}, user.env);
  EXPECT_EQ(doc.code, 2);
  EXPECT_EQ(json::parse(doc.out)["error"],
            proRates + "\nNothing started. Read the rates, then pass --accept-billing to opt in");
}

TEST(Instant, HelpNeedsNoAccountNorName) {
  auto r = velmorane({"instant", "-h"}, cloud().env());
  EXPECT_EQ(r.code, 0) << r.err;
  // rfind with position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(r.out.rfind("velmorane instant <name> [--size small|large] [--accept-billing] [-- cmd]\n"
                        "velmorane instant usage [--json]\n\n",
                        0),
            0u)
      << r.out;
  EXPECT_TRUE(r.out.ends_with("Exit leaves the computer running. Stop it with velmorane stop <name>.\n")) << r.out;
  // Only the two ends of the text are compared. The line count catches lines added to or lost from
  // the middle, and has to change whenever the help grows.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 18);
}

TEST(Instant, UsageInTextAndJSON) {
  // The times are in microseconds: 7200000000 is 7200 seconds, or 2 CPU-hours included. 1800000000
  // used is 0.5, which leaves 1.5, and 360000000 prepaid is 0.1.
  User user({{"plan", "payg"},
             {"pricePerCPUHourUSD", 0.02},
             {"includedCpuUs", 7200000000},
             {"cpuUs", 1800000000},
             {"remainingPaidCpuUs", 360000000}});
  auto text = velmorane({"instant", "usage"}, user.env);
  EXPECT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.out,
            "Instant · PAYG plan\n"
            "  $0.020 per CPU-hour after 2 included CPU-hours/month.\n"
            "  After promotion: CPU usage PLUS $0.010000/hour for the small VM.\n"
            "  A full VM's runtime charge continues while running, even if idle.\n"
            "  Eligible idle computers scale back; this is not an immediate downshift.\n"
            "  Separate CPU and VM balances. Exiting the prompt does not stop the computer.\n"
            "\nUsed this month: 0.5000 CPU-hours\nIncluded left: 1.5000 CPU-hours\nPrepaid CPU left: 0.1000 CPU-hours\n");
  EXPECT_EQ(text.err, "");

  auto doc = velmorane({"instant", "usage", "--json"}, user.env);
  EXPECT_EQ(doc.code, 0) << doc.err;
  // Compared as text, so the order of the keys, the indentation and the final newline are part of
  // what is promised. remainingIncludedCpuUs is not among the terms set above: 7200000000 -
  // 1800000000 = 5400000000.
  EXPECT_EQ(doc.out, R"({
  "plan": "payg",
  "billingModel": "instant-cpu-v1",
  "pricePerCPUHourUSD": 0.02,
  "vmPricePerHourUSD": {
    "large": 0.02,
    "small": 0.01
  },
  "includedCpuUs": 7200000000,
  "remainingIncludedCpuUs": 5400000000,
  "remainingPaidCpuUs": 360000000,
  "cpuUs": 1800000000,
  "additiveAfterPromotion": true
}
)");
}

TEST(Instant, WithoutTheAdditivePolicyNothingIsCreated) {
  // Each round breaks one condition only: the additive flag is off, the large VM has no price, or
  // the billing model is another. Any one of them must be enough to refuse, even with
  // --accept-billing.
  for (json terms : {json{{"additiveAfterPromotion", false}}, json{{"vmPricePerHourUSD", {{"small", 0.01}}}},
                     json{{"billingModel", "vm-hour"}}}) {
    User user(terms);
    resetRequests();
    for (auto args : {std::vector<std::string>{"instant", "nopolicy", "--accept-billing", "--", "true"},
                      std::vector<std::string>{"instant", "usage"}}) {
      auto r = velmorane(args, user.env);
      EXPECT_EQ(r.code, 1) << terms.dump();
      EXPECT_EQ(r.err, "velmorane: server has not enabled the additive Instant policy; nothing was started\n");
      EXPECT_EQ(r.out, "");
    }
    // The whole log is compared, not one route: two commands, one request for the rates each, and
    // no other route at all.
    EXPECT_EQ(requests()["api"], json({{"GET /v1/instant/usage", 2}})) << "nothing but the rates was asked for";
  }
}

TEST(Instant, OneShotCommandsKeepTheirBytesAndExitCodes) {
  User user;
  auto env = user.env;
  // --env passes the name alone, and the value is taken from the program's own environment. The
  // blank in it shows that it arrives in one piece.
  env["INSTANT_SECRET"] = "s3cret value";
  // The expected output with a zero byte needs its length given: a, NUL, b, 0xFF and c make 5,
  // where a plain literal would end after the "a". The words with a blank, a quote, $HOME and *
  // must arrive as typed, with no shell expanding them. 143 is 128 + 15, the number of SIGTERM.
  struct Case {
    std::vector<std::string> cmd;
    int code;
    std::string out, err;
  } cases[] = {
      {{"sh", "-c", "echo out; echo err >&2; exit 3"}, 3, "out\n", "err\n"},
      {{"false"}, 1, "", ""},
      {{"printf", "a\\000b\\377c"}, 0, std::string("a\0b\377c", 5), ""},
      {{"printf", "%s|", "two words", "it's", "$HOME", "*"}, 0, "two words|it's|$HOME|*|", ""},
      {{"sh", "-c", "printf %s \"$INSTANT_SECRET\"; pwd"}, 0, "s3cret value/tmp\n", ""},
      {{"sh", "-c", "kill -TERM $$"}, 143, "", ""},
  };
  for (const auto& c : cases) {
    // All cases use the same name, so the first creates the computer and the others find it
    // running. The command goes in last, because what follows "--" belongs to it.
    std::vector<std::string> args = {"instant", "oneshot", "--accept-billing", "--env", "INSTANT_SECRET", "--cwd", "/tmp", "--"};
    args.insert(args.end(), c.cmd.begin(), c.cmd.end());
    auto r = velmorane(args, env);
    EXPECT_EQ(r.code, c.code) << ::testing::PrintToString(c.cmd) << r.err;
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.cmd);
    // The rates are printed even when consent was given by flag, and on standard error, so
    // standard output holds the command's bytes alone.
    EXPECT_EQ(r.err, proRates + c.err) << ::testing::PrintToString(c.cmd);
  }
  // The computer stays and is the one used last.
  EXPECT_EQ(e2e::readState(env)["last"], "oneshot");
  auto ls = velmorane({"ls"}, env);
  EXPECT_NE(ls.out.find("● oneshot   running   Instant · lightweight"), std::string::npos) << ls.out;

  // The service enforces the command's own time limit.
  auto slow = velmorane({"instant", "oneshot", "--accept-billing", "--timeout", "300ms", "--", "sleep", "30"}, env);
  EXPECT_EQ(slow.code, 124);
  EXPECT_EQ(slow.err, proRates + "command timed out after 300ms\n");
}

TEST(Instant, JSONIsTheOnlyThingOnStandardOutput) {
  // No command in this test begins like this pattern, so the computer stays in Instant mode and
  // "escalated" must be absent.
  User user(json{{"promoteOn", "^native-only"}});
  auto r = velmorane({"instant", "jsonbox", "--json", "--accept-billing", "--", "sh", "-c",
                      "printf 'x\\377\\000<&>'; echo e >&2; exit 5"},
                     user.env);
  EXPECT_EQ(r.code, 5) << r.err;
  EXPECT_EQ(r.err, "");
  json doc = json::parse(r.out);  // throws on anything but one valid document
  // JSON text cannot carry the byte 0xFF, so it comes back as U+FFFD, three bytes in UTF-8. With
  // x, the zero byte and <&> that makes 1 + 3 + 1 + 3 = 8.
  EXPECT_EQ(doc["stdout"], std::string("x\xef\xbf\xbd\0<&>", 8));
  EXPECT_EQ(doc["stderr"], "e\n");
  EXPECT_EQ(doc["exitCode"], 5);
  EXPECT_EQ(doc["mode"], "instant");
  EXPECT_FALSE(doc.contains("escalated"));
  // Looked for in the raw output, since parsing turns the escapes back into <&>.
  EXPECT_NE(r.out.find("\\u003c\\u0026\\u003e"), std::string::npos) << r.out;

  // The CPU a command burns is reported and counted in the month's usage.
  auto burn = velmorane({"instant", "jsonbox", "--json", "--accept-billing", "--", "sh", "-c",
                         "i=0; while [ $i -lt 200000 ]; do i=$((i+1)); done"},
                        user.env);
  EXPECT_EQ(burn.code, 0) << burn.err;
  int64_t cpu = json::parse(burn.out)["cpuUs"].get<int64_t>();
  EXPECT_GT(cpu, 0);
  auto usage = json::parse(velmorane({"instant", "usage", "--json"}, user.env).out);
  // At least, not equal: the month also includes the earlier command of this same user.
  EXPECT_GE(usage["cpuUs"].get<int64_t>(), cpu);

  // Without a command and without a console: the computer's summary.
  auto summary = velmorane({"instant", "jsonbox", "--json", "--accept-billing"}, user.env);
  EXPECT_EQ(summary.code, 0) << summary.err;
  json s = json::parse(summary.out);
  EXPECT_EQ(s["id"], "jsonbox");
  EXPECT_EQ(s["mode"], "instant");
  EXPECT_EQ(s["billing_model"], "instant-cpu-v1");
  EXPECT_EQ(s["status"], "running");
}

TEST(Instant, APromotionIsReportedOnceAndStays) {
  User user(json{{"promoteOn", "^needs-native"}});
  auto first = velmorane({"instant", "promo", "--accept-billing", "--size", "large", "--", "needs-native"}, user.env);
  EXPECT_EQ(first.code, 127) << "no such program, yet the computer was promoted for it";
  // The notice comes after whatever the failed command wrote, so it is checked at the end.
  EXPECT_TRUE(first.err.ends_with(promoted)) << first.err;
  EXPECT_NE(first.err.find("for the large VM"), std::string::npos) << first.err;

  auto next = velmorane({"instant", "promo", "--json", "--accept-billing", "--", "echo", "needs-native"}, user.env);
  json doc = json::parse(next.out);
  EXPECT_EQ(doc["mode"], "vm");
  EXPECT_FALSE(doc.contains("escalated"));
  EXPECT_EQ(doc["stdout"], "needs-native\n");
}

TEST(Instant, AnExistingComputerIsSwitchedBackAndWokenButARegularVMIsRefused) {
  User user;
  e2e::create(user.account, "regular");
  auto refused = velmorane({"instant", "regular", "--accept-billing", "--", "true"}, user.env);
  EXPECT_EQ(refused.code, 1);
  EXPECT_TRUE(refused.err.ends_with("velmorane: that name belongs to a regular VM; choose a new Instant name\n"))
      << refused.err;

  ASSERT_EQ(velmorane({"instant", "comeback", "--accept-billing", "--", "true"}, user.env).code, 0);
  // Puts the computer on hourly billing with the larger template behind the program's back.
  // Together with the stop below, the next command has to switch it back and wake it before it can
  // run anything.
  cloud().request("POST", api("/__test/instant-computer"),
                  {{"name", "comeback"}, {"billingModel", "vm-hour"}, {"promotionTemplate", "velmorane-4c8g"}});
  cloud().request("POST", api("/__test/stop"), {{"name", "comeback"}});
  resetRequests();
  // The size it was made with wins over --size.
  auto r = velmorane({"instant", "comeback", "--accept-billing", "--size", "small", "--", "echo", "back"}, user.env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "back\n");
  EXPECT_NE(r.err.find("for the large VM"), std::string::npos) << r.err;
  json asked = requests()["api"];
  // This counts different routes, not requests: the rates, the list, and one each for billing,
  // connect and exec. A request to create a computer would fail the check of the endings below.
  EXPECT_EQ(asked.size(), 5u) << asked.dump();
  for (std::string route : {"GET /v1/instant/usage", "GET /v1/computers"})
    EXPECT_EQ(asked[route], 1) << asked.dump();
  for (const auto& [route, n] : asked.items()) {
    if (route != "GET /v1/instant/usage" && route != "GET /v1/computers") {
      EXPECT_TRUE(route.ends_with("/billing") || route.ends_with("/connect") || route.ends_with("/exec")) << route;
    }
  }
}

TEST(Instant, CreatingAndWakingWaitInTheCapacityQueue) {
  User user;
  auto env = user.env;
  env["VELMORANE_WAIT"] = "0s";  // the first "at capacity" answer is the last
  const std::string full =
      "velmorane: Velmorane is full and no computer freed up in time; try again later (nothing was charged)\n";
  cloud().request("POST", api("/__test/capacity"), {{"queue", {4}}});
  auto create = velmorane({"instant", "queued", "--accept-billing", "--", "true"}, env);
  EXPECT_EQ(create.code, 1);
  EXPECT_TRUE(create.err.ends_with(full)) << create.err;
  EXPECT_FALSE(exists("queued"));

  // The same command now succeeds without the queue being cleared: the refusal above used up its
  // one entry. That is why the entry is posted again before the wake.
  ASSERT_EQ(velmorane({"instant", "queued", "--accept-billing", "--", "true"}, env).code, 0);
  // Stopped, so that the next command must wake the computer instead of finding it running.
  cloud().request("POST", api("/__test/stop"), {{"name", "queued"}});
  cloud().request("POST", api("/__test/capacity"), {{"queue", {4}}});
  auto wake = velmorane({"instant", "queued", "--accept-billing", "--", "true"}, env);
  EXPECT_EQ(wake.code, 1);
  EXPECT_TRUE(wake.err.ends_with(full)) << wake.err;
}

TEST(Instant, ConsentMenuOnATerminal) {
  User user;
  {
    Pty pty({"instant", "declined"}, user.env);
    ASSERT_TRUE(pty.waitFor("Accept these charges and use Instant")) << pty.output();
    EXPECT_NE(pty.output().find("Instant · PRO plan"), std::string::npos);
    pty.send("\r");  // Cancel is selected at the start
    // Declining at the menu is a choice and not an error, so the code is 0, where the same lack of
    // consent without a console gives 2.
    EXPECT_EQ(pty.wait(), 0) << pty.output();
    EXPECT_FALSE(exists("declined"));
  }
  Pty pty({"instant", "accepted"}, user.env);
  ASSERT_TRUE(pty.waitFor("Accept these charges and use Instant")) << pty.output();
  // The Down arrow moves from Cancel to the accepting entry, and Return picks it.
  pty.send("\033[B\r");
  ASSERT_TRUE(pty.waitFor("accepted [instant] > ")) << pty.output();
  EXPECT_NE(pty.output().find("accepted · managed command prompt (not a PTY)"), std::string::npos) << pty.output();
  EXPECT_TRUE(exists("accepted"));
  pty.send("exit\r");
  EXPECT_EQ(pty.wait(), 0) << pty.output();
  EXPECT_TRUE(pty.echoOn()) << "the terminal is left as it was found";
}

TEST(Instant, ThePromptShowsAPromotionInTheNextPrompt) {
  // Matches only a command that starts with "uname -o", so the echo and the cd before it leave the
  // prompt at [instant].
  User user(json{{"promoteOn", "^uname -o"}});
  Pty pty({"instant", "promptbox", "--accept-billing"}, user.env);
  ASSERT_TRUE(pty.waitFor("promptbox [instant] > ")) << pty.output();
  pty.send("echo   hello\r");
  ASSERT_TRUE(pty.waitFor("hello\r\npromptbox [instant] > ")) << pty.output();
  pty.send("cd /nonexistent-dir\r");  // a failing command: no code shown, the prompt goes on
  ASSERT_TRUE(pty.waitFor("No such file or directory")) << pty.output();
  pty.send("uname -o\r");
  // Waiting for the notice and the new prompt as one string proves their order: the notice comes
  // first, and the very next prompt already says [vm].
  ASSERT_TRUE(pty.waitFor(promoted.substr(0, promoted.size() - 1) + "\r\npromptbox [vm] > ")) << pty.output();
  pty.send("quit\r");
  EXPECT_EQ(pty.wait(), 0) << pty.output();
  EXPECT_TRUE(exists("promptbox")) << "leaving the prompt leaves the computer running";
}

}  // namespace
