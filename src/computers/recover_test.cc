#include "computers/recover.h"

#include <gtest/gtest.h>

#include "api/client.h"
#include "net/http.h"

namespace computers {
namespace {

// A shell that gives up on a passing fault loses its session; one that keeps
// asking a service that refused it waits ten minutes for nothing.
TEST(Recover, OnlyFaultsThatMayPassAreTriedAgain) {
  auto status = [](int64_t code) { return api::failure(api::apiErr{code, "no", "", 0}); };
  struct {
    const char* name;
    core::Error err;
    bool lasting;
  } cases[] = {
      {"no answer at all", core::Error::withDetail("GET /sandboxes: connection refused", net::Failure{}), false},
      {"the service is down", status(503), false},
      {"too many requests", status(429), false},
      {"signed out", status(401), true},
      {"not allowed", status(403), true},
      {"free hour used", core::Error::wrap("free trial", core::errFreeHourUsed()), true},
      {"anything else", core::Error("no credentials"), true},
  };
  for (const auto& c : cases) EXPECT_EQ(lasting(c.err), c.lasting) << c.name;
}

}  // namespace
}  // namespace computers
