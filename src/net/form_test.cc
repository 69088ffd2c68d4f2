#include "net/form.h"

#include <gtest/gtest.h>

namespace net {
namespace {

TEST(Form, SortedKeysAndEscaping) {
  EXPECT_EQ(encodeForm({{"scope", "openid email offline_access"}, {"b", "x/y?z=1&w"}, {"a", "A-Z_a.z~0"}}),
            "a=A-Z_a.z~0&b=x%2Fy%3Fz%3D1%26w&scope=openid+email+offline_access");
  EXPECT_EQ(queryEscape("é"), "%C3%A9");
  // A path segment keeps blanks out of the "+" form and "/", "?", "%" escaped.
  EXPECT_EQ(pathSegment("a/b?c=%d e#é"), "a%2Fb%3Fc%3D%25d%20e%23%C3%A9");
  Form back = decodeForm("b=x%2Fy+z&a=&&c&b=2&bad=%zz%4");
  EXPECT_EQ(back, (Form{{"b", "x/y z"}, {"a", ""}, {"c", ""}, {"b", "2"}, {"bad", "%zz%4"}}));
  EXPECT_EQ(firstValue(back, "b"), "x/y z");
  EXPECT_EQ(firstValue(back, "none"), "");
}

}  // namespace
}  // namespace net
