/*
 * Runs signIn end to end against a loopback server standing in for the sandbox proxy, with a
 * recording function in place of the browser. Opening a link sets up the forward, and a request to
 * the local port then has to arrive at the proxy with headers naming the computer and the port.
 */
#include "shell/sign_in.h"

#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "net/test_server.h"
#include "oauth/browser.h"
#include "shell/ports_test.h"
#include "shell/signin_url.h"

namespace shell {
namespace {

using testing::freePort;

// A sign-in link opens in whatever browserOpener is at that moment, and its
// callback port leads into the shell's own computer.
TEST(SignIn, OpensWithTheBrowserOpenerAndForwardsIntoTheShellsComputer) {
  net::testing::LoopbackServer proxy;
  std::string routedTo;
  proxy.server().Get("/callback", [&](const httplib::Request& req, httplib::Response& res) {
    routedTo = req.get_header_value("E2b-Sandbox-Id") + ":" + req.get_header_value("E2b-Sandbox-Port");
    res.set_content("ok", "text/plain");
  });
  std::string proxyURL = proxy.start();
  setenv("VELMORANE_SANDBOX_URL", proxyURL.c_str(), 1);

  core::StringWriter out;
  api::Computer computer;
  computer.ID = "ishell";
  Handover::Open open = signIn(out, computer);
  computer.ID = "changed-after";  // the operation keeps its own copy

  std::vector<std::string> browsed;
  oauth::Opener saved = oauth::browserOpener;
  // Replaced after signIn has returned, so the test fails if the opener was captured early.
  oauth::browserOpener = [&](const std::string& url) {
    browsed.push_back(url);
    return core::Error();
  };
  int port = freePort();
  std::string link = "https://" + handoverDomains()[0] + "/authorize?redirect_uri=http%3A%2F%2Flocalhost%3A" +
                     std::to_string(port) + "%2Fcallback";
  open(link);
  oauth::browserOpener = saved;
  unsetenv("VELMORANE_SANDBOX_URL");

  EXPECT_EQ(browsed, std::vector<std::string>{link});
  EXPECT_EQ(out.out, "\r\n[velmorane] Opened sign-in in your browser. Finish there and come back.\r\n");
  // Plays the browser's return to the callback. The variable is already unset here, so the forward
  // must have kept the proxy address from when it was set up.
  httplib::Client browser("127.0.0.1", port);
  auto res = browser.Get("/callback");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "ok");
  EXPECT_EQ(routedTo, "ishell:" + std::to_string(port));
}

}  // namespace
}  // namespace shell
