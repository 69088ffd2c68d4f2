/*
 * Checks checkRedirect through tables of address pairs, first with credentials, as the default has
 * it, then without, and last with targets that can't be parsed. Refusals in the first and last
 * groups are compared by their full message, so these tests also fix its wording and how much of
 * the target it reveals.
 */
#include "net/redirect.h"

#include <gtest/gtest.h>

namespace net {
namespace {

TEST(Redirect, SameOriginOrAnUpgradeToHTTPSOnTheSameHostOnly) {
  struct Case {
    std::string from, to, refusedTarget;  // refusedTarget empty: followed
  } cases[] = {
      {"https://api.example.test/v1/x", "https://api.example.test/v2?y=1", ""},
      {"https://api.example.test/v1/x", "https://API.Example.test:443/v2", ""},
      {"https://api.example.test:443/v1", "https://api.example.test/v2", ""},
      {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080/y", ""},
      {"http://127.0.0.1:8080/x", "https://127.0.0.1:8443/x", ""},
      {"http://api.example.test/x", "https://api.example.test/x", ""},
      {"https://api.example.test/v1", "http://api.example.test/v1", "http://api.example.test"},
      {"https://api.example.test/v1", "https://api.example.test:8443/", "https://api.example.test:8443"},
      {"https://api.example.test/v1", "https://evil.test/v1", "https://evil.test"},
      {"https://api.example.test/v1", "https://api.example.test.evil.test/", "https://api.example.test.evil.test"},
      {"https://api.example.test/v1", "https://user:pw@evil.test/?key=k", "https://evil.test"},
      {"https://api.example.test/v1", "ftp://api.example.test/v1", "ftp://api.example.test"},
      {"http://127.0.0.1:8080/x", "http://127.0.0.1:8081/x", "http://127.0.0.1:8081"},
      {"http://127.0.0.1:8080/x", "http://localhost:8080/x", "http://localhost:8080"},
      {"http://127.0.0.1:8080/x", "https://localhost:8080/x", "https://localhost:8080"},
  };
  for (const Case& c : cases) {
    core::Error e = checkRedirect(c.from, c.to);
    // An error tests true when it is set, so a redirect that is followed must give one that tests
    // false.
    if (c.refusedTarget.empty()) {
      EXPECT_FALSE(e) << c.from << " -> " << c.to << ": " << e.message();
    } else {
      EXPECT_EQ(e.message(), "refused to follow a redirect to " + c.refusedTarget) << c.from << " -> " << c.to;
    }
  }
  // Without credentials: any host, http or https, but never down to http.
  struct Free {
    std::string from, to;
    bool followed;
  } free[] = {
      {"https://dl.example.test/latest", "https://cdn.other.test/r/file", true},
      {"http://127.0.0.1:8080/x", "http://localhost:9090/y", true},
      {"http://127.0.0.1:8080/x", "https://cdn.other.test/y", true},
      {"https://dl.example.test/latest", "http://dl.example.test/latest", false},
      {"https://dl.example.test/latest", "http://cdn.other.test/r/file", false},
      {"https://dl.example.test/latest", "ftp://cdn.other.test/r/file", false},
  };
  // The negation turns no error into followed. The ftp row shows that a free choice of host is not
  // a free choice of scheme.
  for (const Free& c : free)
    EXPECT_EQ(!checkRedirect(c.from, c.to, /*carriesCredentials=*/false), c.followed) << c.from << " -> " << c.to;
  // None of these yields both a scheme and a host, so there is no target to name and the message
  // is the general one. //evil.test/x is refused because a target must be absolute; it is not
  // resolved against the first address.
  for (const char* bad : {"javascript:alert(1)", "", "//evil.test/x", "https://"})
    EXPECT_EQ(checkRedirect("https://api.example.test/", bad).message(),
              "refused to follow a redirect to an address that is not valid")
        << bad;
}

}  // namespace
}  // namespace net
