// The lifecycle commands' own decisions, and deletion against a fake API.
#include "computers/lifecycle.h"

#include <ctime>

#include <gtest/gtest.h>

#include "computers/fake_api_test.h"
#include "core/scoped_env.h"

namespace computers {
namespace {

// The ID differs from the name, so a test can't pass by mixing up the two.
api::Computer computer(const std::string& name, bool running) {
  api::Computer c;
  c.ID = "id-" + name;
  c.Metadata[api::nameKey] = name;
  c.State = running ? "running" : "paused";
  return c;
}

TEST(LastStopped, PrefersTheLastUsedThenTheNewestStopped) {
  // The order stands for the service's, newest first. With "old" at the end, picking it shows that
  // being last used outweighs the position in the list.
  std::vector<api::Computer> list = {computer("newest", false), computer("mid", true), computer("old", false)};
  struct Case {
    std::string last;
    std::string want;
  } cases[] = {
      {"old", "old"},        // last used and stopped, though a newer one is stopped too
      {"mid", "newest"},     // last used is running
      {"", "newest"},        //
      {"gone", "newest"},    // last used no longer listed
  };
  for (const auto& c : cases) {
    auto got = lastStoppedOf(list, c.last);
    ASSERT_TRUE(got.ok()) << c.last;
    EXPECT_EQ(got->Name(), c.want) << c.last;
  }
  // Both calls find nothing to wake but explain it differently: here the last used computer exists
  // and is running, below there is no computer at all.
  EXPECT_EQ(lastStoppedOf({computer("a", true)}, "a").error().message(),
            "nothing to start; all your computers are running");
  EXPECT_EQ(lastStoppedOf({}, "").error().message(), "no computers yet; start one with `velmorane run`");
}

TEST(StopReport, TrialCountsFromTheHourAccountsFromTheStart) {
  core::Time now = std::chrono::system_clock::now();
  api::Computer trial = computer("t", true);
  // An hour is 3600 seconds, so 1805 left means 1795 used, which is 29m 55s. Counting from
  // StartedAt would give 5 minutes instead.
  trial.TrialLeft = 1805;
  trial.StartedAt = now - 5min;  // not what the trial counts
  EXPECT_EQ(stopReport(true, trial, now), "Computer stopped.\n\nRuntime used: 29m 55s\nRuntime remaining: 30m 05s\n");

  api::Computer paid = computer("p", true);
  // The 30 seconds don't appear in the expected "2h 05m": from an hour up, only hours and minutes
  // are shown. EndAt lies ahead, yet an account's report has no remaining line.
  paid.StartedAt = now - 2h - 5min - 30s;
  paid.EndAt = now + 1h;
  EXPECT_EQ(stopReport(false, paid, now), "Computer stopped.\n\nRuntime used: 2h 05m\n");
}

// The text is compared byte for byte, so a renamed key, a changed order or a timeout in another
// unit fails the test. 720 hours times 3600 is 2592000 seconds.
TEST(ForkBody, SortedKeysWithTheSnapshotAsTemplateAndAMonth) {
  EXPECT_EQ(core::encodeJSON(forkBody("box", "box-copy", "snap-1", 720h), -1),
            R"({"autoPause":true,"metadata":{"velmorane.forkOf":"box","velmorane.name":"box-copy",)"
            R"("velmorane.snapshot":"snap-1"},"network":{"allowPublicTraffic":false},"secure":true,)"
            R"("templateID":"snap-1","timeout":2592000})");
}

class LocalZone {
 public:
  // As a member, env_ has set TZ before this body runs, so tzset() reads the new zone. The call is
  // needed because localtime_r() need not look at TZ again by itself.
  explicit LocalZone(const char* tz) : env_("TZ", tz) { tzset(); }
  ~LocalZone() { tzset(); }

 private:
  core::testing::ScopedEnv env_;
};

TEST(LogLine, LocalTimePaddedLevelAndMessage) {
  // The half second is there to show that fractions are parsed and then left out of the line.
  core::Json entry = {{"timestamp", "2026-03-04T23:06:07.5Z"}, {"level", "info"}, {"message", "started: bash -l"}};
  {
    LocalZone utc("UTC");
    EXPECT_EQ(*logLine(entry), "Mar 04 23:06:07  info  started: bash -l\n");
  }
  {
    LocalZone east("UTC-2");  // POSIX signs: two hours east of Greenwich
    // Two hours past 23:06 crosses midnight, so the date has to move along with the hour.
    EXPECT_EQ(*logLine(entry), "Mar 05 01:06:07  info  started: bash -l\n");
  }
  // A level longer than five characters is neither cut nor padded, and an empty message leaves the
  // separating space at the end. The zone is written as +00:00 to cover the numeric form beside
  // "Z".
  core::Json longLevel = {{"timestamp", "2026-12-01T00:00:00+00:00"}, {"level", "warning"}, {"message", ""}};
  LocalZone utc("UTC");
  EXPECT_EQ(*logLine(longLevel), "Dec 01 00:00:00  warning \n");
  EXPECT_FALSE(logLine({{"timestamp", "yesterday"}, {"level", "info"}, {"message", "x"}}).ok());
}

TEST_F(FakeAPI, RmOfAComputerAlreadyGoneCleansUpLocallyAndDeletesItsSnapshot) {
  answer("GET /v1/computers",
         R"([{"sandboxID":"f1","state":"running","metadata":{"velmorane.name":"fk","velmorane.snapshot":"s 1"}}])");
  // No answer for the deletion itself: the fake says 404, gone already.
  answer("DELETE /templates/s%201", "");
  state::State st = signedIn();
  st.Last = "fk";
  // The second entry must survive, which shows that the cleanup removes one computer and not the
  // whole map.
  st.Known = std::map<std::string, state::Known>{{"fk", {"f1", "tok", ""}}, {"other", {"o1", "tok2", ""}}};
  // An Error converts to true when it holds a failure, so ASSERT_FALSE here means that saving
  // worked.
  ASSERT_FALSE(st.save());

  EXPECT_FALSE(rm(st, "fk", true));
  // Read back from disk rather than from st, to prove that the cleanup was saved.
  auto saved = state::loadState();
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->Last, "");
  ASSERT_TRUE(saved->Known);
  EXPECT_EQ(saved->Known->count("fk"), 0u);
  EXPECT_EQ(saved->Known->count("other"), 1u);
  // The 404 for the computer itself neither fails the command nor stops the snapshot's deletion.
  // The record isn't marked managed, so its path is under /sandboxes although /v1/computers listed
  // it.
  std::vector<std::string> want = {"GET /v1/computers", "DELETE /sandboxes/f1", "DELETE /templates/s%201"};
  EXPECT_EQ(seen(), want);
}

TEST_F(FakeAPI, ManagedComputersUseTheirOwnEndpointsAndHaveNoLogs) {
  answer("GET /v1/computers", R"([{"sandboxID":"m1","state":"running","velmoraneManaged":true,
                                   "metadata":{"velmorane.name":"mgd"}}])");
  answer("POST /v1/computers/m1/pause", "");
  state::State st = signedIn();
  EXPECT_FALSE(stopCmd(st, "mgd", true));
  EXPECT_EQ(logs(st, "mgd", true).message(),
            "managed computers return command output directly; use velmorane instant for Instant commands or the SDK "
            "for this computer");
  // The second listing belongs to logs(), which looks the computer up again and then refuses it,
  // so no request for logs follows.
  std::vector<std::string> want = {"GET /v1/computers", "POST /v1/computers/m1/pause", "GET /v1/computers"};
  EXPECT_EQ(seen(), want);
}

}  // namespace
}  // namespace computers
