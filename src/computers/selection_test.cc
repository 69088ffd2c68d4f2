// Listing, selection and connection tokens against a fake control API.
#include <gtest/gtest.h>

#include "computers/connection.h"
#include "computers/fake_api_test.h"
#include "computers/list.h"

namespace computers {
namespace {

using namespace std::chrono_literals;

// Deliberately out of order: by start time it is i2, i3, i1. Two share a name, i3 has none, and i2
// alone has a traffic token.
const char* threeComputers = R"([
  {"sandboxID":"i1","state":"running","startedAt":"2025-01-01T10:00:00Z","metadata":{"velmorane.name":"twin"}},
  {"sandboxID":"i2","state":"running","startedAt":"2025-01-03T10:00:00Z","metadata":{"velmorane.name":"twin"},"trafficAccessToken":"ta2"},
  {"sandboxID":"i3","state":"paused","startedAt":"2025-01-02T10:00:00Z"}])";

// Only the older path is given an answer, so the request to the newer one gets a 404 and sets off
// the fallback.
TEST_F(FakeAPI, SignedInFallsBackToTheOlderListingAfterA404AndSortsNewestFirst) {
  answer("GET /v2/sandboxes", threeComputers);
  state::State st = signedIn();
  auto list = computers(st);
  ASSERT_TRUE(list.ok()) << list.error().message();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].ID, "i2");
  EXPECT_EQ((*list)[1].ID, "i3");
  EXPECT_EQ((*list)[2].ID, "i1");
  // Read before the lookups below, so it holds the requests of the one listing.
  EXPECT_EQ(seen(), (std::vector<std::string>{"GET /v1/computers", "GET /v2/sandboxes"}));

  // A name two computers share means the one started later; an unnamed one goes by its ID.
  auto twin = find(st, "twin");
  // Two conditions: the lookup succeeded, and it found a computer.
  ASSERT_TRUE(twin.ok() && *twin);
  EXPECT_EQ((*twin)->ID, "i2");
  auto byID = find(st, "i3");
  ASSERT_TRUE(byID.ok() && *byID);
  // Names are matched with case. No match is a success holding nothing, not an error.
  auto none = find(st, "Twin");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
}

TEST_F(FakeAPI, TrialListsThroughTheOlderListingOnlyAndNoCredentialsMeansNoRequest) {
  state::State st = trial();
  auto list = computers(st);
  // With no fallback left for a trial, the 404 comes out as an error rather than an empty list.
  EXPECT_TRUE(core::is(list.error(), core::errNotFound()));
  EXPECT_EQ(seen(), (std::vector<std::string>{"GET /v2/sandboxes"}));

  state::State none;
  auto empty = computers(none);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  // Still the one request from the trial listing above.
  EXPECT_EQ(seen().size(), 1u);
}

TEST_F(FakeAPI, PickByNameLastOrTheOnlyOne) {
  state::State st = trial();
  answer("GET /v2/sandboxes", threeComputers);
  EXPECT_EQ(pick(st, "nope").error().message(), "no computer named \"nope\"; see `velmorane ls`");
  // Three computers and no last one: an empty name is refused rather than guessed at.
  EXPECT_EQ(pick(st, "").error().message(), "which computer? see `velmorane ls`");
  st.Last = "i3";
  ASSERT_TRUE(pick(st, "").ok());
  EXPECT_EQ(pick(st, "").value().ID, "i3");
  EXPECT_EQ(pick(st, "twin").value().ID, "i2");

  // With Last cleared, the only computer listed is chosen.
  st.Last = "";
  answer("GET /v2/sandboxes", R"([{"sandboxID":"solo","state":"running"}])");
  EXPECT_EQ(pick(st, "").value().ID, "solo");
  answer("GET /v2/sandboxes", "[]");
  EXPECT_EQ(pick(st, "").error().message(), "no computers yet; start one with `velmorane run`");
  // An object where a list belongs is an error, and its message still ends with the hint for
  // having no computers.
  answer("GET /v2/sandboxes", "{}");
  EXPECT_EQ(pick(st, "").error().message(),
            "computers: the service's answer is not a list\nno computers yet; start one with `velmorane run`");
}

TEST_F(FakeAPI, WithTokenManagedKeepsTheListingsStateAndPlainTakesTraffic) {
  state::State st = signedIn();
  // The slash in the ID must be escaped in the path, or the request would not match this answer.
  // State and name differ from the listing's so that the checks can tell which side won.
  answer("POST /v1/computers/m%2F1/connection",
         R"({"sandboxID":"m/1","envdAccessToken":"ea","state":"paused","metadata":{"velmorane.name":"other"}})");
  api::Computer managed;
  managed.ID = "m/1";
  managed.Managed = true;
  managed.State = "running";
  managed.Metadata["velmorane.name"] = "mine";
  auto r = withToken(st, managed);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Token, "ea");
  // Only the token was taken from the answer; its "paused" and "other" were ignored.
  EXPECT_EQ(r->State, "running");
  EXPECT_EQ(r->Name(), "mine");

  // A plain computer: the listing's traffic token wins over the answer's; when
  // the listing had none, the remembered one counts only for the same ID.
  answer("GET /sandboxes/p1", R"({"sandboxID":"p1","envdAccessToken":"ep","trafficAccessToken":"from-answer",
                                  "metadata":{"velmorane.name":"plain"}})");
  // Same name but another ID, p0 instead of p1, so this traffic token must not be used. The
  // answer's own token isn't taken either, which leaves Traffic empty.
  st.Known.emplace();
  (*st.Known)["plain"] = state::Known{"p0", "old", "remembered-other-id"};
  api::Computer plain;
  plain.ID = "p1";
  plain.Metadata["velmorane.name"] = "plain";
  r = withToken(st, plain);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Token, "ep");
  EXPECT_EQ(r->Traffic, "");
  (*st.Known)["plain"] = state::Known{"p1", "old", "remembered"};
  // The remembered ID now matches, and the listing still has no token of its own.
  EXPECT_EQ(withToken(st, plain).value().Traffic, "remembered");
  plain.Traffic = "listed";
  EXPECT_EQ(withToken(st, plain).value().Traffic, "listed");

  // A copy of a computer that just connected, so the Instant flag alone causes the refusal.
  api::Computer instant = plain;
  instant.Instant = true;
  EXPECT_EQ(withToken(st, instant).error().message(),
            "plain uses Instant; run velmorane instant plain (not velmorane run/start/exec)");
  // A computer with an empty ID counts as not found.
  EXPECT_TRUE(core::is(withToken(st, api::Computer{}).error(), core::errNotFound()));
}

// One state runs through the whole test: use stores the connection that tryRemembered reads and
// later drops, so the steps can't be reordered.
TEST_F(FakeAPI, UseRemembersAndTryRememberedForgetsStaleConnections) {
  state::State st = signedIn();
  api::Computer c;
  c.ID = "i9";
  c.Token = "ea9";
  c.Traffic = "ta9";
  c.Metadata["velmorane.name"] = "nine";
  // use returns an error, which is false when there is none, so ASSERT_FALSE means it succeeded.
  ASSERT_FALSE(use(st, c));
  EXPECT_EQ(st.Last, "nine");
  // Loaded afresh, to show that use saved the state and didn't just change it in memory.
  auto loaded = state::loadState();
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->Last, "nine");
  ASSERT_TRUE(loaded->Known && loaded->Known->count("nine"));
  EXPECT_EQ(loaded->Known->at("nine").Traffic, "ta9");

  // A record without a token only moves Last.
  api::Computer bare;
  bare.ID = "i8";
  ASSERT_FALSE(use(st, bare));
  // Without a name in the metadata, Last becomes the ID.
  EXPECT_EQ(st.Last, "i8");
  EXPECT_EQ(st.Known->count("i8"), 0u);

  // Handled: any outcome but "didn't start", and the name becomes the last one.
  std::string ran;
  // The record passed in is built from what was remembered: ID, both tokens and the name. Running
  // and Managed are false in it, or " !" would end the string.
  auto ok = tryRemembered(st, "nine", [&](const api::Computer& r) {
    ran = r.ID + " " + r.Token + " " + r.Traffic + " " + r.Name() + (r.Running() || r.Managed ? " !" : "");
    return core::Outcome{3, core::Error("boom")};
  });
  // An error from a command that did start is still its result, so the code and message come back
  // and nothing is run a second time.
  EXPECT_TRUE(ok.handled);
  EXPECT_EQ(ok.code, 3);
  EXPECT_EQ(ok.err.message(), "boom");
  EXPECT_EQ(ran, "i9 ea9 ta9 nine");
  EXPECT_EQ(state::loadState().value().Last, "nine");

  // Not handled: the connection is dropped in memory, and from the file with the next save.
  auto stale = tryRemembered(st, "", [&](const api::Computer&) {
    // errNotStarted is among the causes, not the error itself, so it must be found through the
    // wrapping. The empty name stands for Last, which is "nine" here.
    return core::Outcome{1, core::Error::wrapping("command didn't start: no response", {core::errNotStarted()})};
  });
  EXPECT_FALSE(stale.handled);
  EXPECT_EQ(st.Known->count("nine"), 0u);
  // The save is what removes the entry from the file; until then it is gone from memory only.
  ASSERT_FALSE(st.save());
  EXPECT_EQ(state::loadState().value().Known.value_or(std::map<std::string, state::Known>{}).count("nine"), 0u);

  // Nothing remembered, or a free-trial device: the operation never runs.
  int calls = 0;
  auto count = [&](const api::Computer&) {
    ++calls;
    return core::Outcome{};
  };
  // "nine" was dropped above, so there is no connection to try.
  EXPECT_FALSE(tryRemembered(st, "nine", count).handled);
  state::State free = trial();
  free.Known.emplace();
  (*free.Known)["x"] = state::Known{"ix", "t", ""};
  // An entry for "x" does exist; being on the free trial is what keeps it from being used.
  EXPECT_FALSE(tryRemembered(free, "x", count).handled);
  EXPECT_FALSE(remembered(free, "x"));
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace computers
