#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <mutex>

#include "api/client.h"
#include "net/test_server.h"

namespace api {
namespace {

using namespace std::chrono_literals;

// Time that moves only when slept through (and by a hair on every look, as
// real time does, so a zero wait is already over at the first check).
struct FakeClock : core::Clock {
  core::Time t{std::chrono::hours(1000)};
  std::vector<core::Duration> slept;
  core::Time now() override { return t += 1us; }
  void sleep(core::Duration d) override {
    slept.push_back(d);
    t += d;
  }
};

// A service whose answers are played from a script, the last one repeating.
class QueueTest : public ::testing::Test {
 protected:
  net::testing::LoopbackServer srv;
  std::mutex mu;
  std::deque<std::pair<int, std::string>> script;
  int requests = 0;
  state::State st;
  FakeClock clock;
  core::StringWriter err;

  void SetUp() override {
    srv.server().Post("/sandboxes", [this](const httplib::Request&, httplib::Response& w) {
      std::lock_guard<std::mutex> l(mu);
      ++requests;
      auto [status, body] = script.front();
      if (script.size() > 1) script.pop_front();
      w.status = status;
      w.set_content(body, "application/json");
    });
    std::string base = srv.start();
    ASSERT_FALSE(base.empty());
    setenv("VELMORANE_API_URL", base.c_str(), 1);
    st.AnonKey = "k";
  }
  void TearDown() override {
    unsetenv("VELMORANE_API_URL");
    unsetenv("VELMORANE_WAIT");
  }

  static std::pair<int, std::string> full(int position) {
    return {503, "{\"code\":503,\"message\":\"busy\",\"reason\":\"at_capacity\",\"position\":" +
                     std::to_string(position) + "}"};
  }
  core::Error create(core::Json* out) {
    return callWaiting(st, "POST", "/sandboxes", core::Json::object(), out, clock, err);
  }
};

TEST_F(QueueTest, WaitsInLineUntilAComputerIsFree) {
  script = {full(3), full(3), full(2), {201, "{\"sandboxID\":\"new\"}"}};
  core::Json out;
  ASSERT_FALSE(create(&out));
  EXPECT_EQ(out["sandboxID"], "new");
  EXPECT_EQ(requests, 4);
  EXPECT_EQ(err.out,
            "\rAll computers are busy. Waiting for a free one (you're 3rd in line)… "
            "\rAll computers are busy. Waiting for a free one (you're 2nd in line)… \n");
  EXPECT_EQ(clock.slept, std::vector<core::Duration>(3, 10s));
}

TEST_F(QueueTest, GivesUpAtTheDeadline) {
  const std::string fullText = "Velmorane is full and no computer freed up in time; try again later (nothing was charged)";
  script = {full(5)};
  setenv("VELMORANE_WAIT", "0s", 1);
  EXPECT_EQ(create(nullptr).message(), fullText);
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(err.out, "") << "nothing was shown, so no line end either";

  // A wait that is no duration means 15 minutes: 90 polls of 10 s, then the error.
  setenv("VELMORANE_WAIT", "soon", 1);
  requests = 0;
  err.out.clear();
  EXPECT_EQ(create(nullptr).message(), fullText);
  EXPECT_EQ(requests, 91);
  EXPECT_EQ(err.out, "\rAll computers are busy. Waiting for a free one (you're 5th in line)… \n");
}

TEST_F(QueueTest, OtherAnswersEndTheWait) {
  // No position: nothing shown, still waiting; then an ordinary failure.
  script = {{503, "{\"reason\":\"at_capacity\"}"}, {400, "{\"code\":3,\"message\":\"bad size\"}"}};
  EXPECT_EQ(create(nullptr).message(), "bad size (3)");
  EXPECT_EQ(requests, 2);
  EXPECT_EQ(err.out, "");

  // A 503 for another reason is not the queue.
  script = {{503, "{\"reason\":\"maintenance\",\"position\":2}"}};
  requests = 0;
  EXPECT_EQ(create(nullptr).message(), "503 Service Unavailable (503)");
  EXPECT_EQ(requests, 1);
}

TEST(Ordinal, Suffixes) {
  std::pair<int64_t, const char*> cases[] = {{1, "1st"},   {2, "2nd"},   {3, "3rd"},    {4, "4th"},
                                             {11, "11th"}, {12, "12th"}, {13, "13th"},  {21, "21st"},
                                             {22, "22nd"}, {101, "101st"}, {111, "111th"}, {0, "0th"}};
  for (auto [n, want] : cases) EXPECT_EQ(ordinal(n), want);
}

}  // namespace
}  // namespace api
