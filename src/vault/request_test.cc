/*
 * Runs the parsing helpers of the vault request command on fixed inputs, then joins them once as
 * requestCmd does, from split lists to the encoded body, without a server or saved state.
 */
#include <gtest/gtest.h>

#include "vault/vault_cmd.h"

namespace vault {
namespace {

TEST(ParseDestination, HostPortAndTheirFaults) {
  struct Case {
    const char* in;
    const char* host;  // null: an error is expected
    int64_t port;
    // The message tells which step refused: the split into host and port, or the port itself. The
    // long run of nines fails on its length, before any arithmetic.
    const char* error;
  } cases[] = {
      {"api.example.com", "api.example.com", 443, nullptr},
      {"api.example.com:8443", "api.example.com", 8443, nullptr},
      {"[2001:db8::1]:8443", "2001:db8::1", 8443, nullptr},
      {"[2001:db8::1]", nullptr, 0, "destination must be HOST or HOST:PORT"},
      {"2001:db8::1", nullptr, 0, "destination must be HOST or HOST:PORT"},
      {"[::1]x:443", nullptr, 0, "destination must be HOST or HOST:PORT"},
      {"a]:443", nullptr, 0, "destination must be HOST or HOST:PORT"},
      {"[[::1]:443", nullptr, 0, "destination must be HOST or HOST:PORT"},
      {"api.example.com:", nullptr, 0, "invalid HTTPS port"},
      {"api.example.com:0", nullptr, 0, "invalid HTTPS port"},
      {"api.example.com:65536", nullptr, 0, "invalid HTTPS port"},
      {"api.example.com:+443", nullptr, 0, "invalid HTTPS port"},
      {"api.example.com:99999999999999999999", nullptr, 0, "invalid HTTPS port"},
  };
  for (const auto& c : cases) {
    auto d = parseDestination(c.in);
    if (c.host) {
      ASSERT_TRUE(d.ok()) << c.in << ": " << d.error().message();
      EXPECT_EQ(d->host, c.host) << c.in;
      EXPECT_EQ(d->port, c.port) << c.in;
    } else {
      // Stops here on an unexpected success, as there would be no error to read below.
      ASSERT_FALSE(d.ok()) << c.in;
      EXPECT_EQ(d.error().message(), c.error) << c.in;
    }
  }
}

TEST(GrantRequest, ListsSplitUntrimmedAndAuthUnchanged) {
  EXPECT_EQ(splitList(""), std::vector<std::string>{""});
  // The blank before POST is kept, and the two commas at the end give two empty parts.
  EXPECT_EQ(splitList("GET, POST,,"), (std::vector<std::string>{"GET", " POST", "", ""}));
  core::Json body = grantRequest("stripe", {"api.stripe.test", 8443}, "X-Api-Key", splitList("GET,POST"),
                                 splitList("/v1/charges"));
  // Compared as text, so the order counts too: members come out as they were set. Sorted, auth
  // would stand before host.
  EXPECT_EQ(core::encodeJSON(body, -1),
            R"({"name":"stripe","scope":{"host":"api.stripe.test","port":8443,"auth":"X-Api-Key","methods":["GET","POST"],"paths":["/v1/charges"]}})");
}

}  // namespace
}  // namespace vault
