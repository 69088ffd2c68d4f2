// The open-URL handover in a real shell: a program inside a computer asks
// for a sign-in link to be opened, the local browser gets it, and the
// browser's redirect to the loopback callback reaches a server inside the
// computer through the program's port forwarder.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <random>

#include <gtest/gtest.h>
#include <httplib.h>

#include "browser_stub.h"
#include "harness.h"

namespace {

using e2e::Cloud;
using e2e::Pty;
using nlohmann::json;

bool listening(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Signed in to a team of its own, with a browser that only hands its
// links to this test.
struct SignedInWithBrowser {
  e2e::BrowserStub browser;
  e2e::Env env;

  SignedInWithBrowser() {
    auto& cloud = Cloud::shared();
    std::string api = cloud.url("VELMORANE_API_URL");
    static std::mt19937 rng{std::random_device{}()};
    std::string team = "team-" + std::to_string(rng() % 100000);
    cloud.request("POST", api + "/__test/teams", json::array({{{"teamID", team}, {"isDefault", true}}}));
    json login = cloud.request("POST", api + "/__test/login", json::object());
    env = browser.on(cloud.env());
    std::string config = env.at("VELMORANE_CONFIG_DIR");
    mkdir(config.substr(0, config.rfind('/')).c_str(), 0700);
    mkdir(config.c_str(), 0700);
    std::ofstream(config + "/state.json") << login.at("state").dump();
  }
  std::string firstOpened() { return browser.firstOpened(); }
};

// What a program inside the computer prints to have url opened.
std::string printOpenURL(const std::string& url) { return "printf '\\033]7770;open;%s\\007' '" + url + "'"; }

std::string callbackLink(const std::string& site, int port) {
  return site + "?client_id=cli&redirect_uri=http%3A%2F%2Flocalhost%3A" + std::to_string(port) +
         "%2Fcallback&state=xyz";
}

TEST(Handover, ASignInLinkOpensHereAndItsCallbackReachesTheComputer) {
  SignedInWithBrowser user;
  int port = e2e::freePort(), refusedPort = e2e::freePort();
  ASSERT_GT(port, 0);
  ASSERT_NE(port, refusedPort);

  Pty pty({"run", "signin-box"}, user.env);
  // Texts waited for are computed by the remote shell, so the echo of the
  // typed line can't match them.
  pty.send("echo READY-$((40+2))\r");
  ASSERT_TRUE(pty.waitFor("READY-42")) << pty.output();

  // A server inside the computer, on its own loopback address, answering
  // the callback path.
  pty.send("mkdir -p site && echo ANSWER-FROM-THE-COMPUTER > site/callback && cd site && "
           "python3 -m http.server " + std::to_string(port) +
           " --bind \"$VELMORANE_LOCAL_ADDR\" >/dev/null 2>&1 & cd ~\r");
  pty.send("until python3 -c 'import os, socket; socket.create_connection((os.environ[\"VELMORANE_LOCAL_ADDR\"], " +
           std::to_string(port) + "))' 2>/dev/null; do sleep 0.1; done; echo SERVING-$((1+1))\r");
  ASSERT_TRUE(pty.waitFor("SERVING-2")) << pty.output();

  // A link outside the sign-in domains is shown, not opened, not forwarded.
  std::string refused = callbackLink("https://github.com.example/login/oauth/authorize", refusedPort);
  pty.send(printOpenURL(refused) + "; echo SHOWN-$((2+2))\r");
  ASSERT_TRUE(pty.waitFor("[velmorane] Open this link in your browser: " + refused + "\r\n")) << pty.output();
  ASSERT_TRUE(pty.waitFor("SHOWN-4")) << pty.output();

  std::string link = callbackLink("https://github.com/login/oauth/authorize", port);
  pty.send(printOpenURL(link) + "\r");
  ASSERT_TRUE(pty.waitFor("[velmorane] Opened sign-in in your browser. Finish there and come back.\r\n"))
      << pty.output();
  EXPECT_EQ(user.firstOpened(), link + "\n") << "the refused link was opened, or none";

  // The browser's redirect, as it arrives on this machine.
  httplib::Client browser("127.0.0.1", port);
  auto res = browser.Get("/callback?code=c0de&state=xyz");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "ANSWER-FROM-THE-COMPUTER\n");
  EXPECT_FALSE(listening(refusedPort));

  EXPECT_EQ(pty.output().find("\x1b]7770"), std::string::npos) << "the sequence reached the terminal";
  pty.send("kill %1; exit\r");
  EXPECT_EQ(pty.wait(), 0);
}

}  // namespace
