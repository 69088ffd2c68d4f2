/*
 * Checks decoding, encoding, member lookup and RFC 3339 times against exact expected values. Text
 * goes through parseJSON, and the decoded value is then examined directly, read by key with take,
 * or encoded again. take returns true for an error and false for success, so EXPECT_FALSE around
 * it means the value was read. Several inputs are sized around the reader's limits on scanned
 * members, nesting depth and text length, so changing a limit can change which path a case
 * exercises.
 */
#include "core/json.h"

#include <chrono>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(Json, EncodeEscapesHtmlAndSeparators) {
  Json j = Json::object();
  // The last six bytes are U+2028 and U+2029, valid inside JSON strings but expected back as
  // escapes. "b" is set before "a" and must also be written first: members keep insertion order.
  j["b"] = "<a & b>\xE2\x80\xA8\xE2\x80\xA9";
  j["a"] = Json::array({1, "x"});
  EXPECT_EQ(encodeJSON(j, 2),
            "{\n  \"b\": \"\\u003ca \\u0026 b\\u003e\\u2028\\u2029\",\n  \"a\": [\n    1,\n    \"x\"\n  ]\n}");
  EXPECT_EQ(encodeJSON(Json::array(), 2), "[]");
  // A byte that is not UTF-8 is written as U+FFFD, so the output stays valid; an indent of -1
  // gives the compact form.
  EXPECT_EQ(encodeJSON(Json("bad \xff byte"), -1), "\"bad \xEF\xBF\xBD byte\"");
}

TEST(Json, MemberMatchesExactThenCaseInsensitive) {
  // The reader stops after the first complete value, so the word after the closing brace is not an
  // error. "Access_Token" comes first on purpose: taking the first match regardless of case would
  // give "x" instead of "y".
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
  // The expected strings end in Z, so the zone is pinned to UTC before formatting. tzset makes the
  // C library take up the new TZ, which then stays set for the rest of the process.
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
  // "edge" is 2^63, one more than INT64_MAX, while "low" is -2^63 and fits exactly although its
  // decimal point makes it a double. "u64max" and "past" are read as unsigned 64-bit values;
  // "beyond" and "under" overflow both integer types and become doubles. "tiny" underflows to
  // zero, which is accepted.
  auto j = parseJSON(R"({"big": 1e300, "edge": 9223372036854775808.0, "low": -9223372036854775808.0, "half": 2.5,
                         "u64max": 18446744073709551615, "past": 9223372036854775808, "beyond": 18446744073709551616,
                         "under": -9223372036854775809000, "tiny": 1e-400})");
  ASSERT_TRUE(j.ok()) << j.error().message();
  for (const char* key : {"big", "edge", "half", "u64max", "past", "beyond", "under"}) {
    // A fresh 7 for each key shows that a refused value leaves the target untouched.
    int64_t n = 7;
    EXPECT_TRUE(take(*j, key, n)) << key;
    EXPECT_EQ(n, 7) << key << " must not wrap";
  }
  int64_t n = 7;
  EXPECT_FALSE(take(*j, "low", n));
  EXPECT_EQ(n, INT64_MIN);
  double tiny = 1;
  EXPECT_FALSE(take(*j, "tiny", tiny));
  EXPECT_EQ(tiny, 0.0);
  // What doesn't fit an int is refused the same way.
  auto small = parseJSON(R"({"wide": 4294967297, "fits": -2147483648})");
  // 4294967297 is 2^32 + 1, so plain truncation to 32 bits would give 1 and look like success.
  int i = 7;
  EXPECT_TRUE(take(*small, "wide", i));
  EXPECT_EQ(i, 7);
  EXPECT_FALSE(take(*small, "fits", i));
  EXPECT_EQ(i, INT32_MIN);
  // Every digit survives a round trip while the number fits in 64 bits.
  EXPECT_EQ(encodeJSON(*parseJSON("[18446744073709551615,-9223372036854775808,0.5,-0]"), -1),
            "[18446744073709551615,-9223372036854775808,0.5,0]");
}

TEST(Json, EscapedLoneSurrogatesDecodeAsReplacementCharacters) {
  struct Case {
    const char* text;
    std::string want;
  } cases[] = {
      {R"("\udcff")", "\xEF\xBF\xBD"},
      {R"("a\ud800b")", "a\xEF\xBF\xBD" "b"},
      {R"("\ud800\u0041")", "\xEF\xBF\xBD" "A"},
      {R"("\udc00\ud800")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"("\ud800\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"("\uD83D\uDE00\u00e9\/")", "\xF0\x9F\x98\x80\xC3\xA9/"},
  };
  for (const auto& c : cases) {
    auto j = parseJSON(c.text);
    ASSERT_TRUE(j.ok()) << c.text << ": " << j.error().message();
    EXPECT_EQ(j->get<std::string>(), c.want) << c.text;
  }
}

TEST(Json, ErrorsNameThePlaceAndKindButNeverTheText) {
  // The expected columns depend on this string being 28 characters long. In the first case 29
  // characters come before it, so the input ends at offset 57, which is column 58.
  const std::string secret = "rt-very-secret-refresh-token";
  struct Case {
    std::string text, want;
  } cases[] = {
      {"{\"token\": {\"refresh_token\": \"" + secret, "invalid JSON: unterminated string at line 1, column 58"},
      {"{\n  \"anon_key\": " + secret + "\n}", "invalid JSON: unexpected character at line 2, column 15"},
      {"{\"anon_key\": \"" + secret + "\" \"last\": 1}", "invalid JSON: expected ',' or '}' at line 1, column 45"},
      {"[\"" + secret + "\\q\"]", "invalid JSON: invalid escape in string at line 1, column 32"},
      {"\"" + secret + "\x01\"", "invalid JSON: control character in string at line 1, column 30"},
      {"\"" + secret + "\xff\"", "invalid JSON: invalid UTF-8 in string at line 1, column 30"},
      {"[tru", "invalid JSON: invalid literal at line 1, column 2"},
      {"[1e400]", "invalid JSON: number out of range at line 1, column 2"},
      {"[-]", "invalid JSON: invalid number at line 1, column 3"},
      {"", "invalid JSON: unexpected end of input at line 1, column 1"},
      {std::string(maxJSONDepth, '[') + std::string(maxJSONDepth, ']'), ""},
      {std::string(maxJSONDepth + 1, '['), "invalid JSON: nesting too deep at line 1, column 1001"},
  };
  for (const auto& c : cases) {
    auto j = parseJSON(c.text);
    // An empty want marks text that must parse: brackets nested exactly to maxJSONDepth. One more
    // bracket is refused at its own column, 1001.
    if (c.want.empty()) {
      EXPECT_TRUE(j.ok()) << j.error().message();
      continue;
    }
    ASSERT_FALSE(j.ok()) << c.text;
    // Comparing the whole message also proves that no part of the input is quoted in it.
    EXPECT_EQ(j.error().message(), c.want) << c.text;
  }
  // A reply cut off inside a long string gives a short line all the same.
  std::string huge = "{\"message\": \"" + std::string(8 << 20, 'x');
  // At 8 MiB the text is under the size bound, so the error comes from the string reader and not
  // from the length check.
  auto j = parseJSON(huge);
  ASSERT_FALSE(j.ok());
  EXPECT_LT(j.error().message().size(), 100u) << j.error().message().substr(0, 200);
  // Past the bound nothing is read at all.
  std::string tooLong(maxJSONSize + 1, ' ');
  // With a leading 1 the reader would return a number and ignore the spaces, so only the length
  // check can refuse this text.
  tooLong[0] = '1';
  EXPECT_EQ(parseJSON(tooLong).error().message(), "invalid JSON: longer than 64 MiB");
}

TEST(Json, RepeatedKeysKeepTheirFirstPlaceAndLastValue) {
  // Small objects and large ones find repeats in different ways.
  for (int extra : {0, 40}) {
    // With no extra keys the object stays below the 16 members searched directly. With 40, the
    // later "b" and "a" arrive after 42 members, are appended as duplicates and are merged by the
    // sort at the end: 45 members become 43.
    std::string text = R"({"b": 1, "a": 2)";
    for (int i = 0; i < extra; ++i) text += ", \"k" + std::to_string(i) + "\": " + std::to_string(i);
    text += R"(, "b": 3, "c": 4, "a": 5})";
    auto j = parseJSON(text);
    ASSERT_TRUE(j.ok()) << j.error().message();
    ASSERT_EQ(j->size(), 3u + extra);
    auto it = j->begin();
    EXPECT_EQ(it.key(), "b");
    EXPECT_EQ(it.value(), 3);
    ++it;
    EXPECT_EQ(it.key(), "a");
    EXPECT_EQ(it.value(), 5);
    EXPECT_EQ(std::prev(j->end()).key(), "c");
  }
}

// A reply or state file with many keys, or deep nesting, is read whole and
// in order. (80,000 keys once took 14 seconds, the time growing with their
// square; the JSON fuzz target holds the reader to linear time.)
TEST(Json, WideAndDeepDocumentsAreReadWhole) {
  std::string wide = "{";
  // All keys differ, so nothing may be merged and the count must match exactly.
  for (int i = 0; i < 100000; ++i) wide += (i ? ",\"key" : "\"key") + std::to_string(i) + "\":\"v\"";
  wide += "}";
  auto w = parseJSON(wide);
  ASSERT_TRUE(w.ok()) << w.error().message();
  EXPECT_EQ(w->size(), 100000u);
  EXPECT_EQ(w->begin().key(), "key0");
  EXPECT_EQ(std::prev(w->end()).key(), "key99999");

  std::string deep;
  // Each of the 500 groups nests one level short of the limit, and the enclosing array adds the
  // last level. Depth must therefore count open brackets only, not add up over siblings.
  for (int i = 0; i < 500; ++i) deep += std::string(maxJSONDepth - 1, '[') + std::string(maxJSONDepth - 1, ']') + ",";
  deep = "[" + deep + "0]";
  auto d = parseJSON(deep);
  ASSERT_TRUE(d.ok()) << d.error().message();
  EXPECT_EQ(d->size(), 501u);

  Json filled = Json::object();
  for (int i = 0; i < 100000; ++i) appendMember(filled, "key" + std::to_string(i), i);
  EXPECT_EQ(filled.size(), 100000u);
  EXPECT_EQ(filled.begin().key(), "key0");
}

}  // namespace
}  // namespace core
