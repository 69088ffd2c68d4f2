#include "platform/win_util.h"

#include <gtest/gtest.h>

namespace platform::win {
namespace {

// Each argument must come back whole from the C runtime's splitting, so a
// URL handed to the browser can't turn into more arguments.
TEST(WinUtil, QuotesArgumentsAsTheRuntimeSplitsThem) {
  struct Case {
    const wchar_t* arg;
    const wchar_t* quoted;
  } cases[] = {
      {L"plain", L"plain"},
      {L"", L"\"\""},
      {L"a b", L"\"a b\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"C:\\dir\\", L"C:\\dir\\"},                     // no quotes needed: backslashes stay single
      {L"C:\\my dir\\", L"\"C:\\my dir\\\\\""},         // doubled before the closing quote
      {L"a\\\"b", L"\"a\\\\\\\"b\""},                   // a backslash before a quote
      {L"https://x/?a=1&b=\"2\"", L"\"https://x/?a=1&b=\\\"2\\\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteArg(c.arg), c.quoted) << utf8(c.arg);
}

TEST(WinUtil, TextRoundTripsThroughUtf16) {
  std::string text = "velmorane \xe2\x97\x8f \xc2\xb7 \xe2\x94\x80 \xf0\x9f\x99\x82";  // ● · ─ and an emoji
  EXPECT_EQ(utf8(wide(text)), text);
  EXPECT_EQ(wide(text).size(), 18u);  // the emoji takes two units
}

}  // namespace
}  // namespace platform::win
