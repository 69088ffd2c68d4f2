// A shell on a real terminal whose connection drops under it: cut streams,
// an outage, a paused computer, a dead service, and exec, which is never
// tried again.
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "harness.h"

namespace {

using e2e::Cloud;
using e2e::Pty;
using nlohmann::json;

const std::string lostLine = "[velmorane] connection lost; reconnecting…\r\n";
const std::string backLine = "[velmorane] reconnected\r\n";

Cloud& cloud() { return Cloud::shared(); }

// A signed-in user of a team of its own, on the given service.
e2e::Env signedIn(const Cloud& c = cloud()) {
  std::string api = c.url("VELMORANE_API_URL");
  c.request("POST", api + "/__test/teams", json::array({{{"teamID", "team-" + e2e::randomHex(8)}, {"isDefault", true}}}));
  json login = c.request("POST", api + "/__test/login", json::object());
  e2e::Env env = c.env();
  e2e::writeState(env, login.at("state"));
  return env;
}

std::string uniqueName(const std::string& base) { return base + "-" + e2e::randomHex(4); }

void testRoute(const std::string& route, json body) { cloud().request("POST", e2e::api("/__test/" + route), body); }

// The expected text is built so that the typed command's own echo can't match.
bool runLine(Pty& pty, const std::string& line, const std::string& expect) {
  pty.send(line + "\r");
  return pty.waitFor(expect);
}
bool shellReady(Pty& pty) { return runLine(pty, "echo READY-$((40+2))", "READY-42"); }

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

int lastTick(const std::string& text) {
  int last = 0;
  static const std::regex tick("TICK-(\\d+)\r\n");
  for (std::sregex_iterator it(text.begin(), text.end(), tick), end; it != end; ++it) last = std::stoi((*it)[1]);
  return last;
}

TEST(Reconnect, ACounterKeepsCountingAcrossACutStreamInTheSameShell) {
  auto env = signedIn();
  std::string name = uniqueName("counter");
  Pty pty({"run", name}, env);
  ASSERT_TRUE(shellReady(pty)) << pty.output();
  pty.send("i=0; while [ $i -lt 3000 ]; do i=$((i+1)); echo TICK-$i; sleep 0.05; done\r");
  ASSERT_TRUE(pty.waitFor("TICK-5\r\n")) << pty.output();
  e2e::resetRequests();
  testRoute("cut", {{"name", name}});
  ASSERT_TRUE(pty.waitFor(lostLine)) << pty.output();
  ASSERT_TRUE(pty.waitFor(backLine)) << pty.output();
  int before = lastTick(pty.output().substr(0, pty.output().find(lostLine)));
  ASSERT_TRUE(pty.waitFor("TICK-" + std::to_string(before + 20) + "\r\n")) << pty.output();
  EXPECT_FALSE(pty.echoOn()) << "raw all along";

  // A ^C that lands just as one of the loop's sleeps ends reaches no one
  // (the terminal still belongs to the sleep's group until bash takes it
  // back): it is sent again until the shell answers. The answer, not the
  // echo of the typed line, says the loop's variable is still there.
  bool answered = false;
  for (int tries = 0; tries < 5 && !answered; ++tries) {
    pty.send("\x03");
    pty.send("echo SAME-SHELL-$((i > 0))\r");
    answered = pty.waitFor("SAME-SHELL-1", std::chrono::seconds(3));
  }
  ASSERT_TRUE(answered) << pty.output();
  json asked = e2e::requests().at("sandbox");
  EXPECT_FALSE(asked.contains("POST /process.Process/Start")) << "never a second shell: " << asked.dump();
  EXPECT_GE(asked.value("POST /process.Process/Connect", 0), 1) << asked.dump();
  EXPECT_GE(asked.value("POST /process.Process/Update", 0), 2) << "the size, nudged so full-screen programs redraw";
  pty.send("exit 6\r");
  EXPECT_EQ(pty.wait(), 6);
  EXPECT_TRUE(pty.echoOn());
}

TEST(Reconnect, KeysTypedDuringAnOutageArriveInOrderAndAShellThatEndedMeanwhileGivesItsCode) {
  auto env = signedIn();
  std::string name = uniqueName("outage");
  Pty pty({"run", name}, env);
  ASSERT_TRUE(shellReady(pty)) << pty.output();
  testRoute("outage", {{"name", name}, {"seconds", 3}});
  ASSERT_TRUE(pty.waitFor(lostLine)) << pty.output();
  for (const char* piece : {"echo ", "ONE", "-TWO", "-THREE", "-$((2+2))", "\r"}) pty.send(piece);
  ASSERT_TRUE(pty.waitFor("ONE-TWO-THREE-4\r\n")) << pty.output();
  EXPECT_EQ(occurrences(pty.output(), backLine), 1u);

  // The shell ends while its connection is down: its code is still had.
  // Its line is seen running first: keys cut off by the outage would not
  // be sent again.
  ASSERT_TRUE(runLine(pty, "echo BYE-$((1+2)); sleep 2; exit 3", "BYE-3")) << pty.output();
  testRoute("outage", {{"name", name}, {"seconds", 4}});
  EXPECT_EQ(pty.wait(), 3) << pty.output();
  EXPECT_EQ(occurrences(pty.output(), lostLine), 2u) << pty.output();
  EXPECT_NE(pty.output().find("[velmorane] the shell ended while the connection was down\r\n"), std::string::npos)
      << pty.output();
  EXPECT_TRUE(pty.echoOn());
}

// A shell must never run a key twice: keys whose answer was lost are not
// sent again, and the terminal says they may not have arrived.
TEST(Reconnect, KeysWhoseAnswerWasLostAreNotSentAgain) {
  auto env = signedIn();
  std::string name = uniqueName("lost-reply");
  Pty pty({"run", name}, env);
  ASSERT_TRUE(shellReady(pty)) << pty.output();
  ASSERT_TRUE(runLine(pty, "echo WAITING-$((1+1)); read LINE", "WAITING-2")) << pty.output();
  pty.send("K1-");
  ASSERT_TRUE(pty.waitFor("K1-")) << pty.output();
  testRoute("lose-input-replies", {{"name", name}, {"count", 1}});
  pty.send("K2-");
  ASSERT_TRUE(pty.waitFor("[velmorane] some keys may not have arrived\r\n")) << pty.output();
  pty.send("K3\r");
  ASSERT_TRUE(runLine(pty, "echo \"GOT:$LINE\"", "GOT:K1-K2-K3\r\n")) << "each key once: " << pty.output();
  EXPECT_EQ(occurrences(pty.output(), "some keys may not have arrived"), 1u) << pty.output();
  pty.send("exit\r");
  EXPECT_EQ(pty.wait(), 0);
}

// A service that ends a process with its stream: coming back finds it
// ended (or not at all), which is said, and is a failure.
TEST(Reconnect, AShellEndedWithItsConnectionSaysSoAndExitsOne) {
  for (const char* mode : {"kill", "forget"}) {
    SCOPED_TRACE(mode);
    auto env = signedIn();
    std::string name = uniqueName("end-on-drop");
    Pty pty({"run", name}, env);
    ASSERT_TRUE(shellReady(pty)) << pty.output();
    testRoute("end-on-drop", {{"name", name}, {"mode", mode}});
    testRoute("cut", {{"name", name}});
    EXPECT_EQ(pty.wait(), 1) << pty.output();
    EXPECT_TRUE(pty.echoOn());
    EXPECT_NE(pty.output().find("velmorane: the shell ended while the connection was down\r\n"), std::string::npos)
        << pty.output();
    EXPECT_EQ(pty.output().find(backLine), std::string::npos) << "nothing came back: " << pty.output();
  }
}

TEST(Reconnect, AComputerPausedMeanwhileIsWokenAndItsShellGoesOn) {
  auto env = signedIn();
  std::string name = uniqueName("napping");
  Pty pty({"run", name}, env);
  ASSERT_TRUE(shellReady(pty)) << pty.output();
  // Set before the pause: keys cut off by it would not be sent again.
  ASSERT_TRUE(runLine(pty, "KEPT=yes-$((3*3)); echo SET-$((1+1))", "SET-2")) << pty.output();
  testRoute("stop", {{"name", name}});
  ASSERT_TRUE(pty.waitFor(lostLine)) << pty.output();
  ASSERT_TRUE(pty.waitFor(backLine)) << pty.output();
  ASSERT_TRUE(runLine(pty, "echo $KEPT", "yes-9")) << pty.output();
  EXPECT_EQ(pty.output().find("Waking"), std::string::npos) << "woken quietly: the terminal is the shell's";
  pty.send("exit\r");
  EXPECT_EQ(pty.wait(), 0);
  EXPECT_TRUE(pty.echoOn());
}

TEST(Reconnect, ATokenRenewedWhileAwayIsFetchedOnceAndRemembered) {
  auto env = signedIn();
  std::string name = uniqueName("renewed");
  Pty pty({"run", name}, env);
  ASSERT_TRUE(shellReady(pty)) << pty.output();
  json renewed = cloud().request("POST", e2e::api("/__test/rotate-token"), {{"name", name}});
  e2e::resetRequests();
  testRoute("cut", {{"name", name}});
  ASSERT_TRUE(pty.waitFor(backLine)) << pty.output();
  ASSERT_TRUE(runLine(pty, "echo STILL-$((2*4))", "STILL-8")) << pty.output();
  EXPECT_EQ(e2e::readState(env)["known"][name]["token"], renewed.at("envdAccessToken")) << "the next run starts with it";
  EXPECT_EQ(e2e::requests().at("api").value("GET /sandboxes/" + std::string(e2e::readState(env)["known"][name]["id"]), 0), 1);
  pty.send("exit\r");
  EXPECT_EQ(pty.wait(), 0);
}

TEST(Reconnect, ATokenRefusedAgainAfterRenewingEndsTheShellWithoutAskingAgain) {
  auto env = signedIn();
  std::string name = uniqueName("refused");
  Pty pty({"run", name}, env);
  ASSERT_TRUE(shellReady(pty)) << pty.output();
  cloud().request("POST", e2e::api("/__test/rotate-token"), {{"name", name}, {"refuseAll", true}});
  e2e::resetRequests();
  testRoute("cut", {{"name", name}});
  EXPECT_EQ(pty.wait(), 1);
  EXPECT_TRUE(pty.echoOn());
  EXPECT_NE(pty.output().find("velmorane: unauthenticated: HTTP status 401"), std::string::npos) << pty.output();
  json asked = e2e::requests();
  EXPECT_EQ(asked.at("sandbox").value("POST /process.Process/Connect", 0), 2) << asked.dump();
  cloud().request("POST", e2e::api("/__test/rotate-token"), {{"name", name}, {"refuseAll", false}});
}

TEST(Reconnect, TildeDotLeavesADeadSessionAtOnceAndTildeQuestionListsTheEscapes) {
  Cloud priv;  // its own service, to kill
  auto env = signedIn(priv);
  Pty pty({"run", uniqueName("dead")}, env);
  ASSERT_TRUE(shellReady(pty)) << pty.output();
  priv.kill();
  ASSERT_TRUE(pty.waitFor(lostLine)) << pty.output();
  pty.send("~?");
  ASSERT_TRUE(pty.waitFor("~.  leave (the shell goes on running in the computer)\r\n")) << pty.output();
  pty.send("~.");
  EXPECT_EQ(pty.wait(std::chrono::seconds(5)), 255);
  EXPECT_TRUE(pty.echoOn());
  EXPECT_NE(pty.output().find("[velmorane] disconnected\r\n"), std::string::npos) << pty.output();
}

TEST(Reconnect, TildeDotLeavesALiveSessionWhoseShellGoesOnAndTildeTildeTypesOne) {
  auto env = signedIn();
  std::string name = uniqueName("tilde");
  Pty pty({"run", name}, env);
  ASSERT_TRUE(shellReady(pty)) << pty.output();
  // Typed once read runs: keys typed ahead of it may be flushed by the shell.
  ASSERT_TRUE(runLine(pty, "echo WAITING-$((1+1)); read LINE", "WAITING-2")) << pty.output();
  pty.send("~~-$((7))\r");
  ASSERT_TRUE(runLine(pty, "echo \"GOT:$LINE\"", "GOT:~-$((7))\r\n")) << "one ~ reached the shell: " << pty.output();
  pty.send("~.");
  EXPECT_EQ(pty.wait(), 255);
  EXPECT_TRUE(pty.echoOn());
  size_t shells = 0;
  for (const auto& c : cloud().request("GET", e2e::api("/__test/computers")))
    if (c.value("name", "") == name) shells = c.at("processes").size();
  EXPECT_EQ(shells, 1u) << "the shell goes on running";

  auto off = env;
  off["VELMORANE_ESCAPE"] = "none";
  Pty plain({"run", name}, off);
  ASSERT_TRUE(shellReady(plain)) << plain.output();
  ASSERT_TRUE(runLine(plain, "~.; echo EXIT-$?", "EXIT-127")) << "sent as typed: " << plain.output();
  plain.send("exit\r");
  EXPECT_EQ(plain.wait(), 0);
}

TEST(Reconnect, ADroppedExecIsNotRunAgainAndSaysHowToFindTheCommand) {
  auto env = signedIn();
  std::string name = uniqueName("exec-drop");
  ASSERT_EQ(e2e::velmorane({"run", name, "--json"}, env).code, 0);
  e2e::resetRequests();
  Pty pty({"exec", name, "--", "sh", "-c", "echo STARTED-$((1+1)); exec sleep 60"}, env);
  ASSERT_TRUE(pty.waitFor("STARTED-2")) << pty.output();
  testRoute("cut", {{"name", name}});
  EXPECT_EQ(pty.wait(), 1);
  EXPECT_TRUE(std::regex_search(pty.output(), std::regex("velmorane: .*; the command may still be running: velmorane exec " +
                                                         name + " -- ps -fp [0-9]+\r\n")))
      << pty.output();
  json asked = e2e::requests().at("sandbox");
  EXPECT_EQ(asked.value("POST /process.Process/Start", 0), 1) << asked.dump();
  EXPECT_FALSE(asked.contains("POST /process.Process/Connect")) << asked.dump();
}

}  // namespace
