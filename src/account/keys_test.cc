/*
 * Covers the decoding of key lists, the table's layout, and the errors keys gives without a reply
 * from the service. The first two tests call decodeKeys and keysTable directly, with the zone
 * fixed to UTC before times become text. The last one goes through keys and compares whole
 * messages, so a change of wording fails here.
 */
#include "account/keys.h"

#include <gtest/gtest.h>

#include "account/zone_test.h"

namespace account {
namespace {

TEST(Keys, DecodesAnyCaseAndTheZeroTime) {
  // Three shapes of entry: mixed letter case with the year 1 time, exact field names with a real
  // last use, and an entry holding only an ID.
  auto j = core::parseJSON(R"([{"id":"key_1","NAME":"ci","hint":"vm_…ab12","createdAt":"2027-03-07T10:00:00Z",
    "lastUsed":"0001-01-01T00:00:00Z"},{"ID":"key_2","Name":"deploy","Hint":"vm_…cd34",
    "CreatedAt":"2027-03-01T10:00:00Z","LastUsed":"2027-03-05T09:00:00Z"},{"id":"key_3"}])");
  ASSERT_TRUE(j.ok());
  auto keys = decodeKeys(*j);
  ASSERT_TRUE(keys.ok()) << keys.error().message();
  ASSERT_EQ(keys->size(), 3u);
  EXPECT_EQ((*keys)[0].Name, "ci");
  testing::LocalZone zone("UTC0");
  // Never used (the zero time, or no member at all) prints as the zero time.
  EXPECT_EQ(core::encodeJSON((*keys)[0].toJSON(), -1),
            R"({"ID":"key_1","Name":"ci","Hint":"vm_…ab12","CreatedAt":"2027-03-07T10:00:00Z","LastUsed":"0001-01-01T00:00:00Z"})");
  EXPECT_EQ((*keys)[2].toJSON()["LastUsed"], "0001-01-01T00:00:00Z");
  // An empty array is a valid list; a bare object is not, even if it looks like a key.
  EXPECT_EQ(decodeKeys(core::Json::array())->size(), 0u);
  EXPECT_FALSE(decodeKeys(*core::parseJSON(R"({"id":"x"})")).ok());
}

TEST(Keys, TablePadsByColumnsAndNeverCuts) {
  testing::LocalZone zone("UTC0");
  Key a{"key_1", "ci", "vm_…ab12", *core::parseRFC3339("2027-03-07T10:00:00Z"), {}};
  // The five characters of b's name take two columns each, 10 in all, so 10 spaces pad it to 20
  // and one more separates the hint. Counting bytes or characters would give a different gap. Its
  // 18-column ID is over 14 and gets the separator only.
  Key b{"key_with_a_long_id", "日本のキー", "vm_…cd34", *core::parseRFC3339("2027-03-01T10:00:00Z"),
        *core::parseRFC3339("2027-03-05T09:00:00Z")};
  // This name is 25 columns wide, over the 20 set aside, so it stays whole with one space after
  // it.
  Key c{"k", "a-name-longer-than-twenty", "h", *core::parseRFC3339("2027-03-01T10:00:00Z"), {}};
  EXPECT_EQ(keysTable({a, b, c}),
            "key_1          ci                   vm_…ab12  made 7 Mar 2027, never used\n"
            "key_with_a_long_id 日本のキー           vm_…cd34  made 1 Mar 2027, used 5 Mar\n"
            "k              a-name-longer-than-twenty h  made 1 Mar 2027, never used\n");
}

TEST(Keys, RefusedBeforeAnythingIsSent) {
  state::State trial;
  trial.AnonKey = "anon";  // a free trial has no keys
  EXPECT_EQ(keys(trial, "", {}, false).message(), "API keys need an account; sign in first: velmorane auth login");
  // The account check comes before the subcommand is looked at, so even an unknown word gets the
  // sign-in message.
  EXPECT_EQ(keys(trial, "bogus", {}, false).message(), "API keys need an account; sign in first: velmorane auth login");

  // No API answers here: each of these must fail on its own words.
  state::State st;
  st.Token = state::Token{"at", "", 0, std::chrono::system_clock::now() + std::chrono::hours(1)};
  // The IDs "." and ".." have their own cases because URLs treat them as path steps, so a request
  // built from them could reach a different path.
  struct {
    std::string sub;
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {"create", {}, "usage: velmorane keys create <name>   (e.g. velmorane keys create ci)"},
      {"create", {"two", "words"}, "usage: velmorane keys create <name>   (e.g. velmorane keys create ci)"},
      {"rm", {}, "usage: velmorane keys rm <id>   (IDs are in velmorane keys ls)"},
      {"rm", {"a", "b"}, "usage: velmorane keys rm <id>   (IDs are in velmorane keys ls)"},
      {"rm", {"."}, "\".\" is not a valid ID"},
      {"rm", {".."}, "\"..\" is not a valid ID"},
      {"revoke", {"a"}, "unknown keys command \"revoke\": use create, ls or rm"},
      {"l\"s\n", {}, "unknown keys command \"l\\\"s\\n\": use create, ls or rm"},
  };
  for (const auto& c : cases) EXPECT_EQ(keys(st, c.sub, c.args, false).message(), c.error) << c.sub;
}

}  // namespace
}  // namespace account
