/*
 * Checks the wait sequence with fixed fractions in place of the random source, and the parsing of
 * the limit setting.
 */
#include "shell/backoff.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace shell {
namespace {

using namespace std::chrono_literals;

TEST(Backoff, DoublesFromHalfASecondToFiveAndStartsOverAfterASuccess) {
  Backoff b([] { return 0.0; });
  for (auto want : {500ms, 1000ms, 2000ms, 4000ms, 5000ms, 5000ms}) EXPECT_EQ(b.next(), core::Duration(want));
  b.reset();
  EXPECT_EQ(b.next(), core::Duration(500ms));

  // A fraction of 0.5 cuts 0.2 * 0.5 = 10% off the first wait: 500 ms becomes 450.
  Backoff jittered([] { return 0.5; });
  EXPECT_EQ(jittered.next(), core::Duration(450ms)) << "shortened by up to a fifth, never lengthened";
}

TEST(Backoff, TheLimitComesFromTheEnvironment) {
  struct {
    // Null stands for the variable being unset, which setenv could not express.
    const char* value;
    core::Duration want;
  } cases[] = {{nullptr, 10min}, {"", 10min}, {"0", 0s},      {"0s", 0s},       {"90", 90s},
               {"2m", 2min},     {"1h30m", 90min}, {"-5s", 10min}, {"soon", 10min}};
  for (const auto& c : cases) {
    if (c.value) setenv("VELMORANE_RECONNECT", c.value, 1);
    else unsetenv("VELMORANE_RECONNECT");
    EXPECT_EQ(reconnectLimit(), c.want) << (c.value ? c.value : "(unset)");
  }
  unsetenv("VELMORANE_RECONNECT");
}

}  // namespace
}  // namespace shell
