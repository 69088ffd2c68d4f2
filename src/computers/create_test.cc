/*
 * Tests the request body, the progress steps and the host name command by calling their builders
 * directly, and start against a fake service with canned answers. The builders read the shared
 * cmdkit::runOptions(), so the first two tests set it through a guard object that lives for one
 * case or block.
 */
#include "computers/create.h"

#include <gtest/gtest.h>

#include "cmdkit/options.h"
#include "computers/fake_api_test.h"
#include "computers/runtime.h"
#include "computers/summary.h"

namespace computers {
namespace {

struct Options {
  std::string size;
  std::optional<std::vector<std::string>> vault;
  Options(std::string s, std::optional<std::vector<std::string>> v) {
    cmdkit::runOptions().sizeTemplate = std::move(s);
    cmdkit::runOptions().vaultPolicies = std::move(v);
  }
  // Resets every run option to its default, not to what it was before, so two of these must not be
  // nested.
  ~Options() { cmdkit::runOptions() = {}; }
};

// The expected timeouts are 30 days (2592000 s) for an account and one hour (3600 s) for a trial.
// The cases with an empty size assume that VELMORANE_TEMPLATE is not set.
TEST(Create, TheCreationBodyForAccountsTrialsSizesAndVaults) {
  state::State account;
  account.Token = state::Token{"t", "", 0, {}};
  state::State trial;
  trial.AnonKey = "anon";
  struct Case {
    const state::State* st;
    std::string size;
    std::optional<std::vector<std::string>> vault;
    std::string want;
  } cases[] = {
      {&account, "", std::nullopt,
       R"({"autoPause":true,"metadata":{"velmorane.name":"box"},"network":{"allowPublicTraffic":false},"secure":true,"templateID":"velmorane-2c4g","timeout":2592000})"},
      {&trial, "", std::nullopt,
       R"({"autoPause":true,"metadata":{"velmorane.name":"box"},"network":{"allowPublicTraffic":false},"secure":true,"templateID":"velmorane-2c4g","timeout":3600})"},
      {&account, "velmorane-4c8g", std::vector<std::string>{"hosted"},
       R"({"autoPause":true,"metadata":{"velmorane.name":"box"},"network":{"allowPublicTraffic":false},"secure":true,"templateID":"velmorane-4c8g","timeout":2592000,"vault":{"policies":[]}})"},
      {&account, "", std::vector<std::string>{"a", "b"},
       R"({"autoPause":true,"metadata":{"velmorane.name":"box"},"network":{"allowPublicTraffic":false},"secure":true,"templateID":"velmorane-2c4g","timeout":2592000,"vault":{"policies":["a","b"]}})"},
  };
  for (const auto& c : cases) {
    Options o(c.size, c.vault);
    // Compared as text, so an added or missing key fails as well as a wrong value.
    EXPECT_EQ(core::encodeJSON(creationBody(*c.st, "box"), -1), c.want);
  }
}

TEST(Create, ProgressStepsAndTheHostNameCommand) {
  api::Computer c;
  c.CPU = 4;
  // One short of 8192, to show that memory is cut to 7 GB and not rounded to 8.
  c.MemoryMB = 8191;
  {
    Options o("", std::nullopt);
    EXPECT_EQ(creationSteps(c, std::chrono::milliseconds(61500)),
              (std::vector<std::string>{"Linux", "4 vCPU · 7 GB", "Internet", "Private and isolated",
                                        "Ready in 1m 01s"}));
  }
  {
    Options o("", std::vector<std::string>{"hosted"});
    EXPECT_EQ(creationSteps(c, std::chrono::milliseconds(900))[2], "Approved APIs through host vault");
  }
  EXPECT_EQ(hostnameCommand("my-agent"),
            "hostname my-agent && echo my-agent > /etc/hostname && echo '127.0.1.1 my-agent' >> /etc/hosts");
}

// The connection answer of a managed computer says nothing of its state or
// of being managed; the woken record must still say both.
TEST_F(FakeAPI, AWokenManagedComputerRunsForItsNewRuntimeAndStaysManaged) {
  answer("POST /v1/computers/m1/connect", "{}");
  answer("POST /v1/computers/m1/connection", R"({"sandboxID":"m1","envdAccessToken":"ea"})");
  state::State st = signedIn();
  core::Time now = std::chrono::system_clock::now();
  api::Computer stopped;
  stopped.ID = "m1";
  stopped.Managed = true;
  stopped.State = "paused";
  stopped.StartedAt = now - 48h;
  // The old end lies in the past, so the remaining time checked below can only come from the new
  // runtime.
  stopped.EndAt = now - 47h;
  stopped.Metadata[api::nameKey] = "mgd";

  auto woken = start(st, stopped, true);
  ASSERT_TRUE(woken.ok()) << woken.error().message();
  EXPECT_TRUE(woken->Managed);
  EXPECT_EQ(woken->Token, "ea");
  EXPECT_EQ(woken->Name(), "mgd");
  core::Json doc = toJSON(*woken, std::chrono::system_clock::now());
  EXPECT_EQ(doc["status"], "running");
  // 719 hours is one less than the 30 days an account gets, which leaves slack for the time the
  // test itself takes.
  EXPECT_GT(doc["runtime_remaining_seconds"].get<int64_t>(), 719 * 3600);
  std::vector<std::string> want = {"POST /v1/computers/m1/connect", "POST /v1/computers/m1/connection"};
  // The exact list proves the order, wake before connection, and that nothing else was asked.
  EXPECT_EQ(seen(), want);
}

}  // namespace
}  // namespace computers
