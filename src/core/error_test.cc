/*
 * Checks that wrapping keeps an error's identity and that typed details are found through nested
 * wraps.
 */
#include "core/error.h"

#include <gtest/gtest.h>

namespace core {
namespace {

struct Body {
  int code;
};

TEST(Error, WrapKeepsIdentityAndText) {
  Error e = Error::wrap("free trial", errNotFound());
  EXPECT_EQ(e.message(), "free trial: computer not found");
  EXPECT_TRUE(is(e, errNotFound()));
  EXPECT_FALSE(is(e, errBack()));
  EXPECT_FALSE(is(Error("computer not found"), errNotFound())) << "same text is not the same error";
  EXPECT_FALSE(is(Error(), errNotFound()));
}

TEST(Error, WrapsTwoAndFindsDetail) {
  Error call = Error::withDetail("boom (500)", Body{500});
  Error e = Error::wrapping("command didn't start: boom (500)", {errNotStarted(), call});
  EXPECT_TRUE(is(e, errNotStarted()));
  EXPECT_TRUE(is(e, call));
  // The Body sits two wraps down, so as must recurse; ASSERT stops before the next line would
  // dereference null.
  ASSERT_NE(as<Body>(Error::wrap("outer", e)), nullptr);
  EXPECT_EQ(as<Body>(Error::wrap("outer", e))->code, 500);
  // No detail in the chain is an int, so the search ends in null.
  EXPECT_EQ(as<int>(e), nullptr);
}

}  // namespace
}  // namespace core
