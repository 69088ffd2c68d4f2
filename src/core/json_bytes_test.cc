#include "core/json_bytes.h"

#include <gtest/gtest.h>

namespace {

using core::parseJSONBytes;
using namespace std::string_literals;

TEST(JSONBytes, ForeignBytesInStringsSurviveDecoding) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {R"({"s":"plain"})", "plain"},
      {"{\"s\":\"a\xff" "b\"}", "a\xff" "b"},
      // A cut-off sequence, a lone continuation byte, an overlong slash, a surrogate.
      {"{\"s\":\"\xe2\x82 \x80 \xc0\xaf \xed\xa0\x80\"}", "\xe2\x82 \x80 \xc0\xaf \xed\xa0\x80"},
      // Escapes and valid text beside them stay as they decode.
      {"{\"s\":\"\\u0000\xfe\\\"é\\n\"}", "\0\xfe\"é\n"s},
      // The text already holds the first marker the decoder would pick, raw and escaped.
      {"{\"s\":\"\xf4\x8f\xbf\xbd \\uDBFF\\uDFFC \xff\"}", "\xf4\x8f\xbf\xbd \xf4\x8f\xbf\xbc \xff"},
  };
  for (const auto& c : cases) {
    auto j = parseJSONBytes(c.text);
    ASSERT_TRUE(j.ok()) << c.text << ": " << j.error().message();
    EXPECT_EQ((*j)["s"].get<std::string>(), c.want) << c.text;
  }
}

TEST(JSONBytes, KeysAndNestedValuesToo) {
  auto j = parseJSONBytes("{\"k\xff\":[{\"v\":\"\x80\"}]}");
  ASSERT_TRUE(j.ok()) << j.error().message();
  EXPECT_EQ((*j)["k\xff"][0]["v"], "\x80");
}

TEST(JSONBytes, BrokenJSONIsStillAnError) {
  for (std::string text : {"{\"s\":\"\xff}", "{\"s\":\xff}", "{\"s\":1,}"}) EXPECT_FALSE(parseJSONBytes(text).ok()) << text;
}

}  // namespace
