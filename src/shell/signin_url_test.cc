/*
 * Checks the rules for links from inside a computer: which hosts count as sign-in hosts, which
 * URLs may be opened, which callback ports may be forwarded, and how the approval URL is built.
 * Hosts are read from the built-in lists instead of being spelled out, so the cases follow the
 * build's configuration. Links go through parseURL first, as they do in the opener.
 */
#include "shell/signin_url.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

bool allowed(const std::string& text) {
  auto u = parseURL(text);
  return u && allowedHandoverURL(*u);
}

// Gives -1 for a link that doesn't parse, so a bad test URL can't pass for one whose port is
// refused with 0.
int port(const std::string& text) {
  auto u = parseURL(text);
  return u ? callbackPort(*u) : -1;
}

TEST(SignInHosts, FiveHostsAndTheVaultHostAreBuiltIn) {
  EXPECT_EQ(handoverDomains().size(), 5u);
  EXPECT_FALSE(vaultHost().empty());
  EXPECT_EQ(vaultHost().find('/'), std::string::npos);
}

TEST(SignInHosts, TheListedHostsAndTheVaultExactlyNoSubdomains) {
  for (const std::string& h : handoverDomains()) EXPECT_TRUE(isSignInHost(h)) << h;
  EXPECT_TRUE(isSignInHost(vaultHost()));
  const std::string& d = handoverDomains()[0];
  // Near misses on either side of a listed name. "." + d.substr(1) keeps the length and changes
  // just the first byte; d + "." is the fully qualified spelling, which an exact comparison
  // refuses.
  for (const std::string& h : {"auth." + d, "a.b." + d, "user-content." + d, "evil" + d, d + ".evil.test",
                               "." + d.substr(1), d + ".", std::string(), "x" + vaultHost(), "sub." + vaultHost()})
    EXPECT_FALSE(isSignInHost(h)) << h;
  std::string upper = d;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(isSignInHost(upper));
}

TEST(AllowedHandoverURL, OnlyPlainHTTPSLinksToSignInHosts) {
  const std::string d = handoverDomains()[0];
  const std::string vault = "https://" + vaultHost();
  const std::string id = "0123456789abcdef0123456789abcdef";
  // Several cases turn on the raw form parseURL keeps. A bare "?" sets hasQuery and is refused on
  // the vault site, while a bare "#" leaves an empty fragment and is allowed. %30 would decode to
  // 0 but makes the id 34 characters long. In the backslash case the "@" sets hasUser, which is
  // enough to refuse it.
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      {"https://" + d + "/oauth/authorize?client_id=x&redirect_uri=http%3A%2F%2Flocalhost%3A1455%2Fcb", true},
      {"https://" + d + "/device#code", true},
      {"https://login." + d + "/device#code", false},
      {"https://" + d + ":443/", true},
      {"https://" + d, true},
      {"HTTPS://" + d + "/", true},
      {"http://" + d + "/", false},
      {"https://user@" + d + "/", false},
      {"https://user:pw@" + d + "/", false},
      {"https://@" + d + "/", false},
      {"https://" + d + ":8443/", false},
      {"https://" + d + ":80/", false},
      {"https://evil" + d + "/", false},
      {"https://" + d + ".evil.test/", false},
      {"https://evil.test/?next=https://" + d, false},
      {"https://evil.test\\@" + d + "/", false},
      {"javascript:alert(1)//" + d, false},
      {"file:///etc/passwd", false},
      {"", false},
      {vault, true},
      {vault + "/", true},
      {vault + ":443/", true},
      {vault + "/#request=" + id, true},
      {vault + "/#", true},
      {vault + "/?x=1", false},
      {vault + "/?", false},
      {vault + "/approve", false},
      {vault + "//", false},
      {vault + "/%2F", false},
      {vault + "/#request=" + id + "0", false},
      {vault + "/#request=0123456789ABCDEF0123456789ABCDEF", false},
      {vault + "/#request=%30123456789abcdef0123456789abcdef", false},
      {vault + "/#other", false},
      {"https://sub." + vaultHost() + "/x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(allowed(c.url), c.allowed) << c.url;
}

TEST(CallbackPort, LoopbackHTTPRedirectsOnly) {
  const std::string d = "https://" + handoverDomains()[0] + "/authorize?client_id=x&redirect_uri=";
  EXPECT_EQ(port(d + "http%3A%2F%2Flocalhost%3A1455%2Fauth%2Fcallback&state=s"), 1455);
  EXPECT_EQ(port(d + "http://127.0.0.1:8085/cb"), 8085);
  // The system's own ports are never forwarded.
  EXPECT_EQ(port(d + "http://127.0.0.1:1024/cb"), 1024);
  for (const char* low : {"http://localhost:1023/cb", "http://localhost:80/cb", "http://127.0.0.1:22/"})
    EXPECT_EQ(port(d + low), 0) << low;
  // With no port the text is empty, from_chars reads no number and the answer is 0.
  EXPECT_EQ(port(d + "http://localhost/cb"), 0);
  EXPECT_EQ(port(d + "https://localhost:1455/cb"), 0);
  EXPECT_EQ(port(d + "http://example.test:1455/cb"), 0);
  EXPECT_EQ(port(d + "http://[::1]:1455/cb"), 0);
  EXPECT_EQ(port(d + "http://localhost:99999/cb"), 0);
  // %0A decodes to a newline, and parseURL refuses the redirect for its control byte.
  EXPECT_EQ(port(d + "http%3A%2F%2Flocalhost%3A1%0A"), 0);
  EXPECT_EQ(port("https://" + handoverDomains()[0] + "/x"), 0);
  EXPECT_EQ(port("https://" + vaultHost() + "/?redirect_uri=http://localhost:1455/"), 0);
  EXPECT_EQ(port(d + "http://localhost:1455&redirect_uri=http://localhost:2"), 1455);
}

TEST(VaultApprovalURL, FragmentOnlyForAWellFormedID) {
  std::string root = "https://" + vaultHost() + "/";
  EXPECT_EQ(vaultApprovalURL("0123456789abcdef0123456789abcdef"), root + "#request=0123456789abcdef0123456789abcdef");
  EXPECT_EQ(vaultApprovalURL("0123456789ABCDEF0123456789abcdef"), root);
  EXPECT_EQ(vaultApprovalURL("0123456789abcdef"), root);
  // 34 characters, so the length check fails and the root comes back without a fragment.
  EXPECT_EQ(vaultApprovalURL("0123456789abcdef0123456789abcdef&x"), root);
  EXPECT_EQ(vaultApprovalURL(""), root);
  // What vaultApprovalURL builds has to pass allowedHandoverURL, with or without an id.
  EXPECT_TRUE(allowed(vaultApprovalURL("0123456789abcdef0123456789abcdef")));
  EXPECT_TRUE(allowed(vaultApprovalURL("bad")));
}

}  // namespace
}  // namespace shell
