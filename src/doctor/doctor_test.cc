/*
 * Runs the doctor's checks against fake probes and pins their order, their text and JSON forms,
 * and the return value. The probes that Fakes builds record their calls, and one named in failing
 * answers with an error. Two tests call runChecks and look at the list it returns; the last calls
 * doctor itself, with string writers in place of the output streams.
 */
#include "doctor/doctor.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

namespace doctor {
namespace {

// Every probe passes and counts its calls; a test breaks the ones it needs.
struct Fakes {
  std::vector<std::string> calls;
  // The lambdas hold this, so the Fakes object must outlive the Probes it hands out; a change to
  // state or failing made afterwards still takes effect.
  Probes probes() {
    Probes p;
    p.apiURL = "http://api";
    p.proxyURL = "http://proxy";
    p.issuer = "http://auth/api/auth";
    // Does not look at failing: a state that can't be loaded is set up by storing an error in
    // state.
    p.loadState = [this]() -> core::Result<state::State> {
      calls.push_back("state");
      return state;
    };
    p.api = [this] { return called("api"); };
    p.proxy = [this] { return called("proxy"); };
    p.signIn = [this] { return called("signIn"); };
    p.signedIn = [this](state::State&) { return called("signedIn"); };
    p.deviceID = [this] { return called("deviceID"); };
    return p;
  }
  core::Error called(const std::string& what) {
    calls.push_back(what);
    return failing.count(what) ? core::Error(what + " is down") : core::Error();
  }
  core::Result<state::State> state = state::State{};
  std::set<std::string> failing;
};

TEST(Doctor, AllFiveInOrderEvenAfterAFailure) {
  Fakes f;
  f.state.value().AnonKey = "anon";  // a free trial counts as able to act: its key is tried
  f.failing = {"api", "proxy"};
  auto checks = runChecks(f.probes());
  // With a key in the state the fifth check is signedIn, so deviceID is never asked.
  EXPECT_EQ(f.calls, (std::vector<std::string>{"state", "api", "proxy", "signIn", "signedIn"}));
  EXPECT_EQ(checksText(checks),
            "✓ config readable\n"
            "✗ API reachable (http://api): api is down\n"
            "✗ computer proxy reachable (http://proxy): proxy is down\n"
            "✓ sign-in service reachable (http://auth/api/auth)\n"
            "✓ signed in\n");
  EXPECT_EQ(core::encodeJSON(checks[0].toJSON(), -1), R"({"name":"config readable","ok":true})");
  EXPECT_EQ(core::encodeJSON(checks[1].toJSON(), -1),
            R"j({"name":"API reachable (http://api)","ok":false,"error":"api is down"})j");
}

TEST(Doctor, TheTrialCheckWhenNobodyIsSignedIn) {
  struct {
    core::Result<state::State> state;
    const char* first;
  } cases[] = {
      {state::State{}, "✓ config readable"},                          // signed out
      {core::Error("state.json: bad JSON"), "✗ config readable: state.json: bad JSON"},  // no state at all
  };
  for (auto& c : cases) {
    Fakes f;
    f.state = c.state;
    f.failing = {"deviceID"};
    auto checks = runChecks(f.probes());
    std::string text = checksText(checks);
    EXPECT_EQ(text.substr(0, text.find('\n')), c.first);
    EXPECT_EQ(checks.back().name, "free trial available on this device");
    EXPECT_EQ(checks.back().error, "deviceID is down");
    // No key is held in either case, so the last place goes to the trial check and the key check
    // must not run at all.
    EXPECT_EQ(std::count(f.calls.begin(), f.calls.end(), "signedIn"), 0);
  }
}

// A service that hangs must not hold back the lines of the checks before it.
TEST(Doctor, EachLineIsWrittenAsItsCheckEnds) {
  Fakes f;
  core::StringWriter out, doc;
  // The probes below read through this pointer, so the same two lambdas can watch out in the first
  // run and doc in the second.
  core::StringWriter* written = &out;
  std::vector<std::string> seenBefore;
  Probes p = f.probes();
  p.api = [&] {
    seenBefore.push_back(written->out);
    return core::Error("GET http://api/health: proxy http://proxy:3128: Failed to connect\x1b]0;x\x07");
  };
  p.signIn = [&] {
    seenBefore.push_back(written->out);
    return core::Error();
  };
  core::StringWriter notes;
  EXPECT_EQ(doctor(false, p, out, notes), 1);
  EXPECT_EQ(notes.out, "To see each request and its answer, run it again with --debug (or VELMORANE_DEBUG=1).\n");
  // The text form spells control bytes out, ESC as \x1b and BEL as \a, so a probe's message can't
  // steer the terminal. The second snapshot already has the proxy line, since that check ended
  // before signIn began.
  EXPECT_EQ(seenBefore, (std::vector<std::string>{
                            "✓ config readable\n",
                            "✓ config readable\n"
                            "✗ API reachable (http://api): GET http://api/health: proxy http://proxy:3128: "
                            "Failed to connect\\x1b]0;x\\a\n"
                            "✓ computer proxy reachable (http://proxy)\n",
                        }));

  written = &doc;
  seenBefore.clear();
  notes.out.clear();
  EXPECT_EQ(doctor(true, p, doc, notes), 1);
  EXPECT_EQ(notes.out, "") << "standard error stays quiet under --json";
  EXPECT_EQ(seenBefore, (std::vector<std::string>{"", ""})) << "one JSON document, at the end";
  auto list = core::Json::parse(doc.out);
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[1]["error"], "GET http://api/health: proxy http://proxy:3128: Failed to connect\x1b]0;x\x07")
      << "JSON keeps the text exact";
}

}  // namespace
}  // namespace doctor
