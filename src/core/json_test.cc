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
  // Far instants are held where spans to now still fit in a time point.
  EXPECT_EQ(formatRFC3339(*parseRFC3339("0001-01-01T00:00:00Z")), "1900-01-01T00:00:00Z");
  EXPECT_EQ(formatRFC3339(*parseRFC3339("9999-12-31T23:59:59.5Z")), "2200-01-01T00:00:00Z");
}

TEST(Json, NumbersThatDoNotFitAnIntegerAreErrors) {
  auto j = parseJSON(R"({"big": 1e300, "edge": 9223372036854775808.0, "low": -9223372036854775808.0, "half": 2.5})");
  ASSERT_TRUE(j.ok());
  int64_t n = 7;
  EXPECT_TRUE(take(*j, "big", n));
  EXPECT_TRUE(take(*j, "edge", n));
  EXPECT_TRUE(take(*j, "half", n));
  EXPECT_EQ(n, 7);
  EXPECT_FALSE(take(*j, "low", n));
  EXPECT_EQ(n, INT64_MIN);
}

}  // namespace
}  // namespace core
