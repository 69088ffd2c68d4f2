/*
 * Runs the release check against a loopback site and tests the notice text, the gate and the
 * bounded wait on their own. The fixture points the config directory and the download URL at
 * scratch values, so checkForRelease works on a cache file the test owns and a manifest the test
 * writes. A request counter tells a cached answer from a fetched one, and the versions differ too:
 * 0.3.0 comes from the cache, 0.2.0 from the site. The later tests need no site and pass versions,
 * flags and lambdas directly.
 */
#include "update/notice.h"

#include <sys/stat.h>

#include <atomic>
#include <future>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/scoped_env.h"
#include "net/test_server.h"
#include "update/cache.h"
#include "update/test_files.h"

namespace update {
namespace {

using namespace std::chrono_literals;
using core::testing::ScopedEnv;

// A download site whose manifest says what the test wants and counts asks.
class Site : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body. Without it an empty path would turn the config
    // directory into "/cfg" at the root.
    ASSERT_FALSE(tmp.path.empty());
    dir = tmp.path;
    config.emplace("VELMORANE_CONFIG_DIR", dir + "/cfg");
    // The handler reads manifest when a request arrives, so a test can change the answer after the
    // server has started.
    srv.server().Get("/version.json", [this](const httplib::Request&, httplib::Response& res) {
      ++asks;
      res.set_content(manifest, "application/json");
    });
    base = srv.start();
    site.emplace("VELMORANE_DL_URL", base);
  }
  // Writes raw text past writeCheck, so a test can plant a file that writeCheck would not produce.
  // The stream makes no directory, hence the mkdir; on later calls it fails because the directory
  // exists, and that is ignored.
  void cache(const std::string& text) {
    mkdir((dir + "/cfg").c_str(), 0700);
    std::ofstream(updateCheckPath()) << text;
  }
  // Plants a valid record through the real writer. A negative age puts the check in the future:
  // -2h is stamped two hours from now.
  void cacheCheckedAgo(std::chrono::hours ago) {
    CheckRecord r{core::realClock().now() - ago, {"0.3.0", ""}};
    ASSERT_FALSE(writeCheck(updateCheckPath(), r));
  }

  // As the first member it is destroyed last, so the directory outlives the server and the
  // environment settings that point into it.
  testing::TempDir tmp;
  std::string dir, base;
  std::optional<ScopedEnv> config, site;
  net::testing::LoopbackServer srv;
  // Atomic because the server's thread counts while the test's thread reads.
  std::atomic<int> asks{0};
  std::string manifest = R"({"latest":"0.2.0","minimum":"0.1.0"})";
};

TEST_F(Site, AsksOnlyWhenTheCacheIsADayOld) {
  cacheCheckedAgo(23h);
  EXPECT_EQ(checkForRelease(core::realClock()).latest, "0.3.0");
  EXPECT_EQ(asks, 0);

  cacheCheckedAgo(-2h);  // a clock set back counts as fresh
  EXPECT_EQ(checkForRelease(core::realClock()).latest, "0.3.0");
  EXPECT_EQ(asks, 0);

  // Past the day the site's answer replaces the cached one, even though 0.2.0 is lower than the
  // cached 0.3.0.
  cacheCheckedAgo(25h);
  Release r = checkForRelease(core::realClock());
  EXPECT_EQ(asks, 1);
  EXPECT_EQ(r.latest, "0.2.0");
  EXPECT_EQ(r.minimum, "0.1.0");
  auto saved = readCheck(updateCheckPath());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->release.latest, "0.2.0");
  // A successful check is stamped with the present time, unlike a failed one, which is backdated.
  EXPECT_LT(core::realClock().now() - saved->checked, 1min);

  checkForRelease(core::realClock());
  EXPECT_EQ(asks, 1) << "the answer just cached serves the next run";
}

TEST_F(Site, TheCacheFileIsCompactPrivateAndInOrder) {
  EXPECT_EQ(checkForRelease(core::realClock()).latest, "0.2.0");
  std::string text = testing::slurp(updateCheckPath());
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // rfind with position 0 is a prefix test: the time has to be the first member.
  EXPECT_EQ(text.rfind(R"({"checked":")", 0), 0u) << text;
  EXPECT_NE(text.find(R"(","latest":"0.2.0","minimum":"0.1.0"})"), std::string::npos) << text;
  struct stat st {};
  ASSERT_EQ(stat(updateCheckPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir + "/cfg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Site, ATornOrForeignCacheIsAsked) {
  // In turn: empty, cut short, not an object, a time of the wrong type, a time that doesn't parse,
  // and binary. The last literal is in two pieces because E is a hex digit and would otherwise be
  // read as part of the \x escape.
  for (const char* text : {"", R"({"checked":"2026-)", "[]", R"({"checked":5,"latest":"9.9.9"})",
                           R"({"checked":"yesterday","latest":"9.9.9"})", "\x7f" "ELF"}) {
    cache(text);
    // Each round overwrites the answer the round before it cached, so each has to add exactly one
    // request.
    int before = asks;
    EXPECT_EQ(checkForRelease(core::realClock()).latest, "0.2.0") << text;
    EXPECT_EQ(asks, before + 1) << text;
  }
}

TEST_F(Site, AFailedCheckIsRetriedInAboutAnHour) {
  // The first text fails to parse; the second parses but decodeRelease refuses it for want of a
  // latest version.
  for (const char* bad : {"not json", "{}"}) {
    manifest = bad;
    // The record of the previous failure would still be fresh at 23 hours old, and the next round
    // would never ask.
    std::remove(updateCheckPath().c_str());
    Release r = checkForRelease(core::realClock());
    EXPECT_EQ(r.latest, "");
    auto saved = readCheck(updateCheckPath());
    ASSERT_TRUE(saved) << bad;
    EXPECT_EQ(saved->release.latest, "");
    EXPECT_EQ(saved->release.minimum, "");
    // A failure is saved as if checked 23 hours ago: with a day's validity that leaves about one
    // hour before the next try. The minute each way allows for the time the test takes.
    auto age = core::realClock().now() - saved->checked;
    EXPECT_GT(age, 23h - 1min);
    EXPECT_LT(age, 23h + 1min);
  }
  // Nobody listening at all.
  ScopedEnv gone("VELMORANE_DL_URL", "http://127.0.0.1:1");
  std::remove(updateCheckPath().c_str());
  EXPECT_EQ(checkForRelease(core::realClock()).latest, "");
  ASSERT_TRUE(readCheck(updateCheckPath()));
}

TEST_F(Site, WritersAtOnceNeverLeaveATornFile) {
  // Seeds the file so that even the first read, before any writer has run, finds a record.
  ASSERT_FALSE(writeCheck(updateCheckPath(), CheckRecord{core::realClock().now(), {"0.1", ""}}));
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&, w] {
      // Each writer's text has its own length, 2000 to 2003 digits, so bytes of two writes mixed
      // in one file would not line up.
      CheckRecord r{core::realClock().now(), {std::string(2000 + w, '1'), "0.1"}};
      while (!stop) writeCheck(updateCheckPath(), r);
    });
  int torn = 0;
  // An empty result counts whether the file was missing or unreadable, so a gap between removing
  // and writing would show as well.
  for (int i = 0; i < 2000; ++i) torn += !readCheck(updateCheckPath());
  // Has to come before the joins, since the writers loop until they see it.
  stop = true;
  for (auto& t : writers) t.join();
  EXPECT_EQ(torn, 0);
}

TEST(Notice, TheUnsupportedWarningWinsOverTheHint) {
  // The running version is 0.1.11 throughout. A minimum equal to it is still supported, and one
  // above it warns even when latest offers nothing newer. Parts compare as numbers: 0.1.9 is older
  // than 0.1.11, though as text it would sort after it.
  struct Case {
    Release r;
    std::string want;
  } cases[] = {
      {{"0.2.0", ""}, "\nA new version of velmorane is available: 0.1.11 → 0.2.0. Run: velmorane update\n"},
      {{"0.2.0", "0.1.12"},
       "\n! velmorane 0.1.11 is no longer supported and may stop working. Update now: velmorane update\n"},
      {{"0.1.11", "0.1.12"},
       "\n! velmorane 0.1.11 is no longer supported and may stop working. Update now: velmorane update\n"},
      {{"0.2.0", "0.1.11"}, "\nA new version of velmorane is available: 0.1.11 → 0.2.0. Run: velmorane update\n"},
      {{"0.1.11", "0.1.0"}, ""},
      {{"0.1.9", ""}, ""},
      {{"", ""}, ""},  // a failed check
  };
  for (const auto& c : cases) EXPECT_EQ(noticeText("0.1.11", c.r), c.want) << c.r.latest << " " << c.r.minimum;
}

TEST(Notice, ChecksOnlyForPeopleAtAConsole) {
  EXPECT_TRUE(checkWanted("ls", false, "0.1.11", true));
  EXPECT_TRUE(checkWanted("--json", false, "0.1.11", true)) << "the command word is not a flag";
  // From here each call changes one argument of the accepted first one, so each is enough by
  // itself to stop the check.
  EXPECT_FALSE(checkWanted("ls", true, "0.1.11", true));
  EXPECT_FALSE(checkWanted("ls", false, "0.1.11", false));
  EXPECT_FALSE(checkWanted("ls", false, "dev", true));
  for (const char* quiet : {"-h", "-v", "help", "--help", "update", "version", "--update", "--version", "mcp"})
    EXPECT_FALSE(checkWanted(quiet, false, "0.1.11", true)) << quiet;
  ScopedEnv off("VELMORANE_NO_UPDATE_CHECK", "1");
  EXPECT_FALSE(checkWanted("ls", false, "0.1.11", true));
  // Set on top of the value above, which is still in scope: an empty variable counts as not set.
  ScopedEnv empty("VELMORANE_NO_UPDATE_CHECK", "");
  EXPECT_TRUE(checkWanted("ls", false, "0.1.11", true));
}

TEST(Notice, WaitsForTheCheckOnlyUpToItsBound) {
  // A check that has answered is shown.
  std::optional<Release> shown;
  // The five seconds are a ceiling, not a delay: done returns once the check has answered.
  auto done = noticeAfter([] { return Release{"0.2.0", ""}; }, 5s, [&](const Release& r) { shown = r; });
  done();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->latest, "0.2.0");

  // One that hangs is left behind: nothing shown, no longer wait.
  auto release = std::make_shared<std::promise<void>>();
  // The check holds its own copy of the shared future, so what it waits on stays valid even after
  // it is left behind.
  auto hanging = release->get_future().share();
  shown.reset();
  auto late = noticeAfter(
      [hanging] {
        hanging.wait();
        return Release{"0.2.0", ""};
      },
      300ms, [&](const Release& r) { shown = r; });
  // The clock starts after noticeAfter has returned, so the 300ms lower bound covers the wait
  // inside late itself.
  auto start = std::chrono::steady_clock::now();
  late();
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(shown);
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 3s);
  // Lets the check left behind return instead of blocking for good.
  release->set_value();
}

}  // namespace
}  // namespace update
