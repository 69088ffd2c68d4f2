/*
 * Tests when a token is reused, adopted from disk or refreshed, and what remains in memory and on
 * disk afterwards. Each test has its own configuration directory, so the state file starts out
 * absent, and a scripted service records the refresh requests. Most tests use the fixture's fake
 * clock to place the expiry exactly; the last one runs threads on the real clock to exercise the
 * state lock.
 */
#include "oauth/fresh.h"

#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "oauth/test_signin.h"

namespace oauth {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeSignIn;
using testing::ScopedEnv;

// Points VELMORANE_CONFIG_DIR at a temporary directory for the length of a test. Members are
// initialised in declaration order, so dir_ must stay declared before env_, which is built from
// it.
class Fresh : public ::testing::Test {
 protected:
  Fresh() : dir_(makeDir()), env_("VELMORANE_CONFIG_DIR", dir_) {}
  ~Fresh() override { std::filesystem::remove_all(dir_); }

  static std::string makeDir() {
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X's.
    char tmpl[] = "/tmp/oauth-fresh-XXXXXX";
    return mkdtemp(tmpl);
  }
  // A State whose token has the given time left by the fixture's clock; zero or a negative number
  // makes it already expired. Nothing is saved until the test does so.
  state::State signedIn(const std::string& access, std::chrono::seconds left, const std::string& refresh = "rt") {
    state::State st;
    st.Token = state::Token{access, refresh, 3600, clock.now_ + left};
    st.TeamID = "team";
    return st;
  }

  FakeClock clock;
  std::string dir_;
  ScopedEnv env_;
};

TEST_F(Fresh, UsedDirectlyWhileMoreThanAMinuteRemains) {
  FakeSignIn svc;
  // One second above the margin of 60. No request and no state file afterwards show that the token
  // was neither refreshed nor saved.
  auto st = signedIn("at", 61s);
  auto t = fresh(st, clock);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(*t, "at");
  EXPECT_TRUE(svc.tokens().empty());
  EXPECT_FALSE(std::filesystem::exists(state::statePath()));
}

TEST_F(Fresh, RefreshesAtSixtySecondsAndKeepsTheOldRefreshToken) {
  FakeSignIn svc;
  // The reply has no refresh_token, so "rt" must be carried over into the new token.
  svc.scriptToken({{200, R"({"access_token":"new","expires_in":3600})"}});
  auto st = signedIn("old", 60s);
  auto t = fresh(st, clock);
  ASSERT_TRUE(t.ok()) << t.error().message();
  EXPECT_EQ(*t, "new");
  auto form = svc.tokens().at(0);
  EXPECT_EQ(form.find("grant_type")->second, "refresh_token");
  EXPECT_EQ(form.find("refresh_token")->second, "rt");
  EXPECT_EQ(form.count("scope"), 0u);

  auto disk = state::loadState();
  ASSERT_TRUE(disk.ok() && disk->Token);
  EXPECT_EQ(disk->Token->AccessToken, "new");
  EXPECT_EQ(disk->Token->RefreshToken, "rt");
  EXPECT_EQ(disk->TeamID, "team");
  struct stat sb;
  ASSERT_EQ(stat(state::statePath().c_str(), &sb), 0);
  // The file holds tokens, so only its owner may read or write it.
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
}

TEST_F(Fresh, AdoptsANewerTokenAnotherRunSaved) {
  FakeSignIn svc;
  auto other = signedIn("theirs", 3600s, "rt2");
  // The saved token has 3600 s left against 10 s for the one in memory, so it is adopted, and no
  // request reaches the service.
  ASSERT_FALSE(other.save());
  auto st = signedIn("mine", 10s);
  auto t = fresh(st, clock);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(*t, "theirs");
  EXPECT_EQ(st.Token->RefreshToken, "rt2");
  EXPECT_TRUE(svc.tokens().empty());

  // A newer token that is itself due is refreshed with its own refresh token.
  std::filesystem::remove(state::statePath());
  // With 30 s left this token beats the 5 s of the one in memory and is adopted, but 30 is within
  // the margin, so a refresh follows and must send rt3, not rt-old.
  auto due = signedIn("due", 30s, "rt3");
  ASSERT_FALSE(due.save());
  svc.scriptToken({{200, R"({"access_token":"after","refresh_token":"rt4","expires_in":3600})"}});
  auto older = signedIn("older", 5s, "rt-old");
  t = fresh(older, clock);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(*t, "after");
  EXPECT_EQ(svc.tokens().at(0).find("refresh_token")->second, "rt3");
  EXPECT_EQ(state::loadState()->Token->RefreshToken, "rt4");
}

TEST_F(Fresh, Failures) {
  {
    // Without a refresh token the call ends before discovery, so no service is needed.
    auto st = signedIn("at", 0s, "");
    auto t = fresh(st, clock);
    EXPECT_EQ(t.error().message(), "your session expired; run `velmorane auth login`");
  }
  {
    FakeSignIn svc;
    svc.scriptToken({{400, R"({"error":"invalid_grant","error_description":"grant request is invalid"})"}});
    auto st = signedIn("at", -100s);
    auto t = fresh(st, clock);
    EXPECT_EQ(t.error().message(),
              "your session expired (token: 400 Bad Request invalid_grant grant request is invalid); run `velmorane auth "
              "login`");
    // A refused refresh leaves the token in memory unchanged.
    EXPECT_EQ(st.Token->AccessToken, "at");
  }
  {
    ScopedEnv e("VELMORANE_AUTH_URL", "http://127.0.0.1:1");
    auto st = signedIn("at", 0s);
    auto t = fresh(st, clock);
    ASSERT_FALSE(t.ok());
    // A discovery failure comes back as it is, without the "your session expired" text that a
    // refused refresh gets.
    EXPECT_EQ(t.error().message().rfind("GET http://127.0.0.1:1/.well-known/openid-configuration", 0), 0u)
        << t.error().message();
  }
}

TEST_F(Fresh, AFailedSaveFailsTheCallButKeepsTheNewToken) {
  FakeSignIn svc;
  svc.scriptToken({{200, R"({"access_token":"new","expires_in":3600})"}});
  // A directory where the file should be: it can be neither read nor replaced.
  std::filesystem::create_directories(state::statePath() + "/x");
  // The failed reload is passed over and the refresh goes through; it is the save that then fails,
  // after st has been given the new token.
  auto st = signedIn("old", 0s);
  auto t = fresh(st, clock);
  EXPECT_FALSE(t.ok());
  EXPECT_EQ(st.Token->AccessToken, "new");
}

// The first thread to get the lock refreshes and saves. Those waiting behind it then find a later
// expiry on disk and take that token, so the second scripted reply must stay unused.
TEST_F(Fresh, RunsDueAtOnceSpendTheRefreshTokenOnce) {
  FakeSignIn svc;
  // Refresh tokens rotate: a second use of rt would be refused.
  svc.scriptToken({{200, R"({"access_token":"new","refresh_token":"rt-next","expires_in":3600})"},
                   {400, R"({"error":"invalid_grant"})"}});
  auto start = signedIn("old", -1s);
  ASSERT_FALSE(start.save());
  std::vector<std::string> got(8);
  std::vector<std::thread> runs;
  for (size_t i = 0; i < got.size(); ++i)
    runs.emplace_back([&, i] {
      // Each thread loads a State of its own, as separate runs would, so they meet only through
      // the lock and the file.
      auto st = *state::loadState();
      auto t = fresh(st);  // real time: the token is already past its expiry
      got[i] = t.ok() ? *t : t.error().message();
    });
  for (auto& r : runs) r.join();
  EXPECT_EQ(svc.tokens().size(), 1u);
  for (const auto& g : got) EXPECT_EQ(g, "new");
}

}  // namespace
}  // namespace oauth
