#include "mcp/encoding.h"

#include <gtest/gtest.h>

#include "envd/vm.h"

namespace mcp {
namespace {

TEST(Base64, RoundTripsEveryByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (size_t n : {0u, 1u, 2u, 3u, 255u, 256u}) {
    auto back = decodeBase64(envd::base64(all.substr(0, n)));
    ASSERT_TRUE(back) << n;
    EXPECT_EQ(*back, all.substr(0, n));
  }
  EXPECT_EQ(decodeBase64("aGk"), "hi");  // padding optional
  for (const char* bad : {"a", "aGk*", "aG k=", "aGk=x"}) EXPECT_FALSE(decodeBase64(bad)) << bad;
}

TEST(TextLength, TextOrNot) {
  constexpr size_t no = std::string::npos;
  struct Case {
    std::string data;
    bool more;
    size_t want;
  };
  for (const Case& c : std::vector<Case>{
           {"plain", false, 5},
           {"h\xC3\xA9", false, 3},
           {"h\xC3", true, 1},            // cut in a character, the rest to come
           {"h\xC3", false, no},          // cut at the end of the file
           {std::string("a\0b", 3), false, no},
           {"\x89PNG", false, no},
           {"\xC0\xAF", false, no},       // overlong
           {"\xED\xA0\x80", false, no},   // a surrogate
       })
    EXPECT_EQ(textLength(c.data, c.more), c.want);
}

}  // namespace
}  // namespace mcp
