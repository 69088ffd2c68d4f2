#include "core/json.h"

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(Json, EncodeEscapesHtmlAndSeparators) {
  Json j = Json::object();
  j["b"] = "<a & b>\xE2\x80\xA8\xE2\x80\xA9";
  j["a"] = Json::array({1, "x"});
  EXPECT_EQ(encodeJSON(j, 2),
            "{\n  \"b\": \"\\u003ca \\u0026 b\\u003e\\u2028\\u2029\",\n  \"a\": [\n    1,\n    \"x\"\n  ]\n}");
  EXPECT_EQ(encodeJSON(Json::array(), 2), "[]");
  EXPECT_EQ(encodeJSON(Json("bad \xff byte"), -1), "\"bad \xEF\xBF\xBD byte\"");
}

TEST(Json, MemberMatchesExactThenCaseInsensitive) {
  auto j = parseJSON(R"({"Access_Token":"x","access_token":"y","TEAM_ID":"t"} trailing)");
  ASSERT_TRUE(j.ok()) << j.error().message();
  std::string tok, team;
  EXPECT_FALSE(take(*j, "access_token", tok));
  EXPECT_FALSE(take(*j, "team_id", team));
  EXPECT_EQ(tok, "y");
  EXPECT_EQ(team, "t");
  int64_t n = 0;
  EXPECT_TRUE(take(*j, "team_id", n)) << "a string is no number";
  EXPECT_FALSE(parseJSON("").ok());
  EXPECT_FALSE(parseJSON("{").ok());
}

TEST(Json, RFC3339RoundTrip) {
  auto t = parseRFC3339("2026-12-15T10:00:00.5+02:00");
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, *parseRFC3339("2026-12-15T08:00:00.500Z"));
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(formatRFC3339(*t), "2026-12-15T08:00:00.5Z");
  EXPECT_EQ(formatRFC3339(*parseRFC3339("2026-01-02T03:04:05Z")), "2026-01-02T03:04:05Z");
  EXPECT_FALSE(parseRFC3339("2026-12-15 nope"));
  // The zero time of other programs, and years the clock cannot hold, are refused rather than wrapped.
  EXPECT_FALSE(parseRFC3339("0001-01-01T00:00:00Z"));
  EXPECT_FALSE(parseRFC3339("9999-12-31T23:59:59Z"));
}

}  // namespace
}  // namespace core
