/*
 * Tests the path from a grant list to a URL in memory, with no server involved. Lists are built as
 * JSON and decoded to see which grant is chosen and which lists are refused. Route matching works
 * on a grant filled by hand, and URL building on a table of hosts, ports and paths.
 */
#include "vault/grant.h"

#include <gtest/gtest.h>

namespace vault {
namespace {

core::Json grant(const std::string& id, const std::string& state, const std::string& proxy) {
  return {{"id", id},
          {"state", state},
          {"scope", {{"host", "api.test"}, {"port", 443}, {"methods", {"GET", "POST"}}, {"paths", {"/v1/items"}}}},
          {"headers", {{"authorization", "Bearer placeholder"}}},
          {"proxy", proxy}};
}

TEST(Grants, TheFirstApprovedWithAProxyIsUsed) {
  // Order matters here: the first g1 fails on its state and the second on its empty proxy. The
  // third is the first to have both, and must win over the fourth, which would serve as well.
  core::Json list = {grant("g1", "pending", "http://p1"), grant("g1", "approved", ""),
                     grant("g1", "approved", "http://p3"), grant("g1", "approved", "http://p4"),
                     grant("g2", "approved", "http://p5")};
  auto grants = decodeGrants(list);
  ASSERT_TRUE(grants.ok()) << grants.error().message();
  const vaultGrant* g = usableGrant(grants.value(), "g1");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->Proxy, "http://p3");
  EXPECT_EQ(g->Headers.at("authorization"), "Bearer placeholder");
  EXPECT_EQ(g->scope.Methods, (std::vector<std::string>{"GET", "POST"}));
  // IDs are compared with case, so "G1" finds nothing.
  EXPECT_EQ(usableGrant(grants.value(), "G1"), nullptr);
  EXPECT_EQ(usableGrant(grants.value(), "none"), nullptr);

  // A null list counts as an empty one, not as a fault.
  EXPECT_TRUE(decodeGrants(nullptr).ok());
  // In turn: an object in place of the list, a port given as text, a number as a header value, and
  // an item that is no object.
  for (const char* bad : {R"({"id":"x"})", R"([{"scope":{"port":"443"}}])", R"([{"headers":{"a":1}}])", R"([1])"})
    EXPECT_FALSE(decodeGrants(core::Json::parse(bad)).ok()) << bad;
}

TEST(Grants, MethodAndPathMatchExactly) {
  // State and Proxy stay empty, since routeApproved looks at the scope only; usableGrant is what
  // checks those two.
  vaultGrant g;
  g.scope.Methods = {"GET", "POST"};
  g.scope.Paths = {"/v1/items"};
  struct Case {
    const char* method;
    const char* path;
    // True opens the paths only: "DELETE /anything" still fails, as DELETE is not among the
    // methods.
    bool allRoutes;
    bool ok;
  } cases[] = {
      {"GET", "/v1/items", false, true},     {"get", "/v1/items", false, false},  {"GET", "/V1/items", false, false},
      {"GET", "/v1/items/", false, false},   {"DELETE", "/v1/items", false, false}, {"GET", "/anything", true, true},
      {"DELETE", "/anything", true, false},
  };
  for (const auto& c : cases) {
    g.scope.AllRoutes = c.allRoutes;
    EXPECT_EQ(routeApproved(g, c.method, c.path), c.ok) << c.method << " " << c.path;
  }
}

TEST(TargetURL, PathsStayPathsAndHostsCannotMoveTheCall) {
  // Ports 0 and 65536 lie just outside the range. "[::1]" is refused because targetURL adds the
  // brackets itself and takes the bare address.
  struct Case {
    const char* host;
    int64_t port;
    const char* path;
    const char* want;  // null: refused
  } cases[] = {
      {"api.test", 443, "/v1/items", "https://api.test:443/v1/items"},
      {"api.test", 8443, "v1", "https://api.test:8443/v1"},
      {"api.test", 443, "", "https://api.test:443"},
      {"2001:db8::1", 443, "/x", "https://[2001:db8::1]:443/x"},
      {"api.test", 443, "/a?admin=1#frag", "https://api.test:443/a%3Fadmin=1%23frag"},
      {"api.test", 443, "/a/%2e%2e/b c", "https://api.test:443/a/%252e%252e/b%20c"},
      {"api.test", 443, "/a/../b", "https://api.test:443/a/../b"},
      {"[::1]", 443, "/", nullptr},
      {"evil.test/x?", 443, "/", nullptr},
      {"user@evil.test", 443, "/", nullptr},
      {"evil.test:80", 443, "/", nullptr},
      {"", 443, "/", nullptr},
      {"api.test", 0, "/", nullptr},
      {"api.test", 65536, "/", nullptr},
  };
  for (const auto& c : cases) {
    auto url = targetURL(c.host, c.port, c.path);
    // A null want must not reach the comparison below, which would read a string through it.
    if (c.want) {
      ASSERT_TRUE(url) << c.host << c.path;
      EXPECT_EQ(*url, c.want);
    } else {
      EXPECT_FALSE(url) << c.host << " " << c.port << " -> " << url.value_or("");
    }
  }
}

}  // namespace
}  // namespace vault
