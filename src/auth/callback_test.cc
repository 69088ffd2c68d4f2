/*
 * Drives a real CallbackServer over loopback HTTP and checks both what the browser is shown and
 * what the login gets from wait(). The handler stores its result before the response goes out, so
 * once a client has its answer, wait(0ms) can read the result without a race. The last tests cover
 * the exclusive hold on the port and the time limit.
 */
#include "auth/callback.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace auth {
namespace {

using namespace std::chrono_literals;

// Compared byte for byte with the success page, so a change to that page has to be made here too.
const std::string page =
    "<!doctype html><title>Velmorane</title><p style=\"font:16px system-ui;margin:4em auto;max-width:28em\">"
    "You're signed in. You can close this tab and go back to your terminal.</p>";

struct Listening {
  CallbackServer server{"st-123"};
  std::unique_ptr<httplib::Client> client;
  Listening() {
    EXPECT_FALSE(server.listen());
    client = std::make_unique<httplib::Client>("127.0.0.1", server.port());
    client->set_url_encode(false);  // send queries exactly as a browser would
  }
};

// A wrong or absent state hides the other fields: "st-124" fails although a code is there. An
// empty code counts as missing, and of repeated keys the first value counts, so code=first wins
// over code=second.
TEST(Callback, DecidesByStateThenErrorThenCode) {
  struct Case {
    std::string query;
    int status;
    std::string body, code;
  } cases[] = {
      {"?code=c1&state=st-123", 200, page, "c1"},
      {"?code=c1&state=st-124", 400, "sign-in response didn't match this request; try again", ""},
      {"?code=c1", 400, "sign-in response didn't match this request; try again", ""},
      {"?code=c1&state=st-123&error=access_denied&error_description=no+way", 400, "sign-in failed: access_denied no way", ""},
      {"?state=st-123&error=access_denied", 400, "sign-in failed: access_denied ", ""},
      {"?state=st-123", 400, "sign-in returned no code", ""},
      {"?state=st-123&code=", 400, "sign-in returned no code", ""},
      {"?state=st-123&code=first&code=second&state=other", 200, page, "first"},
  };
  for (const auto& c : cases) {
    // A new server for each case, since a server keeps only its first result.
    Listening l;
    auto res = l.client->Get(("/callback" + c.query).c_str());
    ASSERT_TRUE(res) << c.query;
    EXPECT_EQ(res->status, c.status) << c.query;
    EXPECT_EQ(res->body, c.body) << c.query;
    auto r = l.server.wait(0ms);
    ASSERT_TRUE(r) << c.query;
    EXPECT_EQ(bool(r->err), c.status != 200) << c.query;
    if (r->err) {
      EXPECT_EQ(r->err.message(), c.body);
    } else {
      EXPECT_EQ(r->code, c.code);
    }
  }
}

TEST(Callback, OtherPathsAreNotFoundAndTheFirstCallbackDecides) {
  Listening l;
  // The path must match exactly: "/callbackx" gets 404 although its state and code would be valid.
  for (const char* path : {"/favicon.ico", "/", "/callback/", "/callbackx?state=st-123&code=c"}) {
    auto res = l.client->Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404) << path;
    EXPECT_EQ(res->body, "404 page not found");
  }
  EXPECT_FALSE(l.server.wait(0ms)) << "the login keeps waiting";

  // Any method reaches the handler; this forged one fails the login...
  auto forged = l.client->Post("/callback?state=wrong&code=evil", "", "text/plain");
  ASSERT_TRUE(forged);
  EXPECT_EQ(forged->status, 400);
  // ...and the genuine one that follows is answered but changes nothing.
  auto genuine = l.client->Get("/callback?state=st-123&code=good");
  ASSERT_TRUE(genuine);
  EXPECT_EQ(genuine->status, 200);
  auto r = l.server.wait(0ms);
  // The stored error is still the forged request's, although the later one got a 200.
  ASSERT_TRUE(r && r->err);
  EXPECT_EQ(r->err.message(), "sign-in response didn't match this request; try again");
  EXPECT_EQ(l.server.redirectURI(), "http://127.0.0.1:" + std::to_string(l.server.port()) + "/callback");
}

// Whether a socket that offers to share its port can bind 127.0.0.1:port.
bool sharedBindSucceeds(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  // With SO_REUSEPORT, Linux lets two sockets share a listening port only if both ask for it, so
  // this bind can succeed only if the server had asked too.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return bound;
}

TEST(Callback, NoOtherSocketCanShareThePortWhileALoginWaits) {
  Listening l;
  EXPECT_FALSE(sharedBindSucceeds(l.server.port()));
}

TEST(Callback, WaitEndsAtItsLimitWithoutACallback) {
  CallbackServer server("s");
  ASSERT_FALSE(server.listen());
  EXPECT_FALSE(server.wait(20ms));
}

}  // namespace
}  // namespace auth
