/*
 * Checks what parseURL keeps, what it refuses, and how queryValue picks a value. Parts are
 * compared in their escaped form, since later checks on a link work on that form.
 */
#include "shell/url.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(ParseURL, SplitsIntoRawParts) {
  auto u = parseURL("HTTPS://a.example:443/p%2Fq?x=1&y=%41+b#frag%20");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "a.example:443");
  EXPECT_EQ(u->hostname(), "a.example");
  EXPECT_EQ(u->port(), "443");
  EXPECT_EQ(u->path, "/p%2Fq");
  EXPECT_EQ(u->query, "x=1&y=%41+b");
  EXPECT_EQ(u->queryValue("y"), "A b");
  EXPECT_EQ(u->queryValue("z"), "");
  EXPECT_EQ(u->fragment, "frag%20");
  EXPECT_FALSE(u->hasUser);

  auto v6 = parseURL("http://[::1]:1455/cb");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->hostname(), "::1");
  EXPECT_EQ(v6->port(), "1455");
}

TEST(ParseURL, UserInformationIsSeenEvenWhenEmpty) {
  for (const char* text : {"https://me@a.example/", "https://@a.example", "https://x:y@a.example"}) {
    auto u = parseURL(text);
    ASSERT_TRUE(u) << text;
    EXPECT_TRUE(u->hasUser) << text;
    EXPECT_EQ(u->hostname(), "a.example") << text;
  }
}

TEST(ParseURL, RefusesWhatABrowserCouldReadDifferently) {
  // In order: a backslash, a letter in the port, an escape and a blank in the host, a control
  // byte, an unclosed bracket, and a colon with no scheme before it.
  for (const char* text : {"https://a.example\\.evil.test/", "https://a.example:44x/", "https://a%2eexample/",
                           "https://a example/", "https://a.example/\n", "https://[::1/", ":no-scheme"}) {
    EXPECT_FALSE(parseURL(text)) << text;
  }
}

TEST(ParseURL, FirstQueryValueWinsAndBrokenPairsAreSkipped) {
  // %zz isn't hexadecimal, and "b;c=4" is skipped for its ";", so b comes from the last pair.
  auto u = parseURL("https://h/?a=%zz&a=2&a=3&b;c=4&b=5");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->queryValue("a"), "2");
  EXPECT_EQ(u->queryValue("b"), "5");
}

}  // namespace
}  // namespace shell
