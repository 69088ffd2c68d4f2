#include "shell/signin_opener.h"

#include <vector>

#include <gtest/gtest.h>

#include "core/format.h"
#include "shell/signin_url.h"

namespace shell {
namespace {

class SignInOpener : public ::testing::Test {
 protected:
  std::string signInLink(int port, const std::string& scheme = "http", const std::string& host = "localhost") {
    // The doubled percent signs leave escapes in the link: port 1455 gives
    // redirect_uri=http%3A%2F%2Flocalhost%3A1455%2Fcallback, which callbackPort has to decode.
    return core::format("https://%s/oauth/authorize?client_id=c&redirect_uri=%s%%3A%%2F%%2F%s%%3A%d%%2Fcallback",
                        handoverDomains()[0], scheme, host, port);
  }
  core::StringWriter out;
  std::vector<int> forwarded;
  std::vector<std::string> browsed;
  core::Error forwardErr;
  // Declared last because members are initialised in order and the opener takes out by reference.
  // The lambdas read forwardErr through this at call time, so a test can set it after the fixture
  // is built.
  Handover::Open open = signInOpener(
      out,
      [this](int port) {
        forwarded.push_back(port);
        return forwardErr;
      },
      [this](const std::string& url) {
        browsed.push_back(url);
        return core::Error("no browser");
      });
};

const char* opened = "\r\n[velmorane] Opened sign-in in your browser. Finish there and come back.\r\n";

TEST_F(SignInOpener, RefusedOrBrokenLinksAreOnlyShown) {
  // Refused for three reasons: the scheme is http, the host isn't listed, and the text holds a
  // control byte and doesn't parse.
  for (std::string link : {"http://" + handoverDomains()[0] + "/?redirect_uri=http://localhost:1455/",
                           std::string("https://evil.test/"), std::string("not a url\x1b[2J")}) {
    out.out.clear();
    open(link);
    EXPECT_EQ(out.out, "\r\n[velmorane] Open this link in your browser: " + link + "\r\n");
  }
  EXPECT_TRUE(forwarded.empty());
  EXPECT_TRUE(browsed.empty());
}

TEST_F(SignInOpener, CallbackPortIsForwardedOnceThenTheLinkOpens) {
  open(signInLink(1455));
  open(signInLink(1455));
  open(signInLink(8085, "http", "127.0.0.1"));
  EXPECT_EQ(forwarded, (std::vector<int>{1455, 8085}));
  EXPECT_EQ(browsed, (std::vector<std::string>{signInLink(1455), signInLink(1455), signInLink(8085, "http", "127.0.0.1")}));
  EXPECT_EQ(out.out, std::string(opened) + opened + opened);
}

TEST_F(SignInOpener, NonLoopbackOrHTTPSRedirectsOpenWithoutForwarding) {
  // The first link has an https redirect, the second a host other than localhost, and the third is
  // a vault link; callbackPort gives 0 for each.
  open(signInLink(1455, "https"));
  open(signInLink(1455, "http", "example.test"));
  open("https://" + vaultHost() + "/#request=0123456789abcdef0123456789abcdef");
  EXPECT_TRUE(forwarded.empty());
  EXPECT_EQ(browsed.size(), 3u);
  EXPECT_EQ(out.out, std::string(opened) + opened + opened);
}

TEST_F(SignInOpener, FailedForwardIsReportedNotRetriedAndTheLinkStillOpens) {
  forwardErr = core::Error("port 1455 is busy on this machine");
  open(signInLink(1455));
  open(signInLink(1455));
  EXPECT_EQ(forwarded, std::vector<int>{1455});
  EXPECT_EQ(browsed.size(), 2u);
  EXPECT_EQ(out.out,
            "\r\n[velmorane] Couldn't connect the sign-in to the computer (port 1455 is busy on this machine). "
            "If it asks for a code, paste it here.\r\n" +
                std::string(opened) + opened);
}

TEST(SignInOpenerWithHandover, SequenceFromTheStreamOpensAndNeverReachesTheScreen) {
  core::StringWriter screen;
  std::vector<std::string> browsed;
  Handover h(screen, signInOpener(
                         screen, [](int) { return core::Error(); },
                         [&](const std::string& url) {
                           browsed.push_back(url);
                           return core::Error();
                         }));
  std::string link = "https://" + handoverDomains()[0] + "/login/device";
  ASSERT_FALSE(h.write("$ gh auth login\r\n" + openURLSequence(link) + "Waiting...\r\n"));
  // The notice stands exactly where the sequence was, between the two pieces of text around it.
  EXPECT_EQ(screen.out, std::string("$ gh auth login\r\n") + opened + "Waiting...\r\n");
  EXPECT_EQ(browsed, std::vector<std::string>{link});
}

}  // namespace
}  // namespace shell
