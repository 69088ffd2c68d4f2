/*
 * Checks the time left, the runtime to request, the JSON summary and the size line against one
 * fixed moment, so the expected values are exact. Tests change a record's fields between checks,
 * so the order of their statements matters.
 */
#include "computers/runtime.h"

#include <gtest/gtest.h>

#include "computers/summary.h"
#include "core/json.h"

namespace computers {
namespace {

using namespace std::chrono_literals;

const core::Time now = core::Time{} + 1000000h;

api::Computer running(core::Duration left) {
  api::Computer c;
  c.State = "running";
  c.EndAt = now + left;
  return c;
}

TEST(Remaining, TrialLeftFirstThenTheRunsEndThenZero) {
  api::Computer c = running(2h);
  EXPECT_EQ(remaining(c, now), 2h);
  // Five seconds past the end would be -5s; it is clamped to zero.
  c.EndAt = now - 5s;
  EXPECT_EQ(remaining(c, now), 0s);
  c.TrialLeft = 0;  // present and zero wins even while running
  c.EndAt = now + 2h;
  EXPECT_EQ(remaining(c, now), 0s);
  c.TrialLeft = 1234;
  // Trial time is read before the state, so even a paused computer reports 1234s. Once TrialLeft
  // is reset, being paused gives zero.
  c.State = "paused";
  EXPECT_EQ(remaining(c, now), 1234s);
  c.TrialLeft.reset();
  EXPECT_EQ(remaining(c, now), 0s);
}

TEST(Runtime, AccountsGetAMonthTheTrialWhatIsLeft) {
  state::State account;
  account.Token = state::Token{"at", "", 0, {}};
  state::State trial;
  trial.AnonKey = "anon_x";
  api::Computer c = running(10min);
  // Differs from the ten minutes left of the run, so the trial results below (1800s, 30m 00s) show
  // that TrialLeft was used and EndAt was not.
  c.TrialLeft = 1800;

  // 720 hours times 3600 is 2592000 seconds; the account gets it although c has TrialLeft set.
  EXPECT_EQ(runtimeFor(account, &c, now), 2592000s);
  EXPECT_EQ(runtimeFor(account, nullptr, now), 2592000s);
  EXPECT_EQ(runtimeFor(trial, &c, now), 1800s);
  EXPECT_EQ(runtimeFor(trial, nullptr, now), 1h);

  EXPECT_EQ(runtimeLine(account, c, now), "Runs until idle for an hour, then pauses · everything is kept");
  EXPECT_EQ(runtimeLine(trial, c, now), "Free trial · 30m 00s remaining");
}

TEST(ToJSON, SortedKeysNameNotIDAndWholeSeconds) {
  // The fractions are there to be dropped: 90.9 seconds become 90, and 8191 MB divided by 1024
  // becomes 7GiB.
  api::Computer c = running(90s + 900ms);
  c.ID = "i123";
  c.Metadata["velmorane.name"] = "box";
  c.CPU = 4;
  c.MemoryMB = 8191;
  c.BillingModel = "instant";
  EXPECT_EQ(core::encodeJSON(toJSON(c, now), -1),
            R"({"billing_model":"instant","cpu":4,"id":"box","memory":"7GiB","mode":"","runtime_remaining_seconds":90,"status":"running"})");
  // Without the name in the metadata, id falls back to the computer's ID.
  c.Metadata.clear();
  c.State = "paused";
  EXPECT_EQ(core::encodeJSON(toJSON(c, now), -1),
            R"({"billing_model":"instant","cpu":4,"id":"i123","memory":"7GiB","mode":"","runtime_remaining_seconds":0,"status":"stopped"})");
}

TEST(Specs, SizeAndInstantMarks) {
  api::Computer c;
  c.CPU = 2;
  c.MemoryMB = 4096;
  EXPECT_EQ(c.specs(), "2vCPU  4GiB");
  c.PromotionTemplate = "t";
  EXPECT_EQ(c.specs(), "2vCPU  4GiB · Instant + VM");
  // The instant mode replaces the whole line, though size and template are still set.
  c.Mode = "instant";
  EXPECT_EQ(c.specs(), "Instant · lightweight");
}

}  // namespace
}  // namespace computers
