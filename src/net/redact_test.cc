/*
 * Pins down what the trace shows and what it hides. The Redact tests call the header, URL, form
 * and JSON functions directly, mostly comparing whole results, so a change to text that should
 * stay also fails. The TraceBody tests go through trace::describeBody and trace::parseLevel, where
 * the level and the content type decide whether the text appears beside its size.
 */
#include "net/redact.h"

#include <gtest/gtest.h>

#include "net/trace.h"

namespace net {
namespace {

TEST(Redact, HeadersHideEveryCredentialAndShowTheRest) {
  struct Case {
    const char* name;
    const char* value;
    bool hidden;
  };
  // The names vary in case and in where the telling part stands. Keepalive-Ping-Interval guards
  // against matching too loosely: it begins with kee but contains no key.
  for (const Case& c : {Case{"Authorization", "Bearer acc-1", true}, Case{"authorization", "Basic dXNlcjo=", true},
                        Case{"Proxy-Authorization", "Basic eDp5", true}, Case{"X-Api-Key", "anon-1", true},
                        Case{"X-Access-Token", "agent-1", true}, Case{"E2b-Traffic-Access-Token", "traffic-1", true},
                        Case{"Cookie", "sid=1", true}, Case{"Set-Cookie", "sid=1; Path=/", true},
                        Case{"X-Team-Id", "team-1", false}, Case{"E2b-Sandbox-Id", "sbx-1", false},
                        Case{"Content-Type", "application/json", false},
                        Case{"Keepalive-Ping-Interval", "50", false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(traceHeaderValue(c.name, c.value), c.hidden ? std::string(redacted) : c.value);
  }
  // A vault grant's headers carry placeholders under names of the grant's choosing.
  EXPECT_EQ(traceHeaderValue("X-Upstream", "vault-ph-1", {"x-upstream"}), redacted);
  // An extra name hides only itself; other headers are still judged by secretName.
  EXPECT_EQ(traceHeaderValue("X-Other", "plain", {"x-upstream"}), "plain");
}

TEST(Redact, URLsKeepTheirShapeAndLoseTheirSecrets) {
  struct Case {
    const char* url;
    const char* shown;
  };
  // The escaped api%5Fkey must be recognized as api_key yet printed as written. flag has no value
  // to hide, empty= has a plain name, and the @ in /p@q belongs to the path.
  for (const Case& c : {
           Case{"http://127.0.0.1:5/callback?code=c-1&state=s-1", "http://127.0.0.1:5/callback?code=<redacted>&state=s-1"},
           Case{"https://a.test/authorize?client_id=cli&code_challenge=ch&redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcallback",
                "https://a.test/authorize?client_id=cli&code_challenge=<redacted>&redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcallback"},
           Case{"https://u:pw@proxy.test:8080/p?access_token=t&x=1#frag",
                "https://<redacted>@proxy.test:8080/p?access_token=<redacted>&x=1#frag"},
           Case{"https://a.test/x?api%5Fkey=k&flag&empty=", "https://a.test/x?api%5Fkey=<redacted>&flag&empty="},
           Case{"https://a.test/v2/sandboxes/sbx-1", "https://a.test/v2/sandboxes/sbx-1"},
           Case{"https://a.test/p@q?x=1", "https://a.test/p@q?x=1"},
       }) {
    EXPECT_EQ(traceURL(c.url), c.shown);
  }
}

TEST(Redact, FormsAndJSONBodiesHideSecretMembersAtAnyDepth) {
  // Names decide, not values: authorization_code stays visible as the value of grant_type, while
  // the field code is hidden.
  EXPECT_EQ(traceForm("grant_type=authorization_code&code=c-1&code_verifier=v-1&redirect_uri=x&refresh_token=r-1"),
            "grant_type=authorization_code&code=<redacted>&code_verifier=<redacted>&redirect_uri=x&refresh_token=<redacted>");
  EXPECT_EQ(traceForm("grant_type=urn%3Aietf&device_code=d-1&client_id=cli"),
            "grant_type=urn%3Aietf&device_code=<redacted>&client_id=cli");

  // Secrets sit at the top, inside lists and inside nested objects. ph-1 is under a name that says
  // nothing, so it is hidden only because its parent is called headers; k-1 goes with the whole
  // key object.
  auto shown = traceJSON(R"({"access_token":"a-1","expires_in":3600,"token_endpoint":"https://t.test/token",
      "sandboxes":[{"sandboxID":"sbx-1","envdAccessToken":"e-1","trafficAccessToken":"t-1"}],
      "grants":[{"id":"g1","headers":{"X-Upstream":"ph-1"},"proxy":"http://u:p@h:1"}],
      "error":{"code":"not_found","message":"gone"},"key":{"value":"k-1"}})");
  // Stops the test here when there is no result, since the lines below dereference it.
  ASSERT_TRUE(shown);
  for (const char* secret : {"a-1", "e-1", "t-1", "ph-1", "u:p", "k-1"}) EXPECT_EQ(shown->find(secret), std::string::npos) << secret;
  // not_found stands under code, which is secret in forms but not in JSON, and the token URL is
  // kept because its name ends in endpoint.
  for (const char* kept : {"3600", "https://t.test/token", "sbx-1", "g1", "not_found", "gone"})
    EXPECT_NE(shown->find(kept), std::string::npos) << kept;
  EXPECT_NE(shown->find("\n  \"expires_in\": 3600"), std::string::npos) << "indented";
  EXPECT_FALSE(traceJSON("not json"));
}

TEST(TraceBody, SizeAlwaysAndTheTextOnlyWhenAskedFor) {
  using trace::Level;
  EXPECT_EQ(trace::describeBody("application/json", R"({"a":1})", Level::on), std::vector<std::string>{"body 7 bytes"});
  // Each line of the text is indented by two spaces, so a member already indented by two in the
  // JSON stands at four. The size is that of the 21 bytes given, not of the redacted text.
  EXPECT_EQ(trace::describeBody("application/json; charset=utf-8", R"({"refresh_token":"r"})", Level::body),
            (std::vector<std::string>{"body 21 bytes", "  {", "    \"refresh_token\": \"<redacted>\"", "  }"}));
  EXPECT_EQ(trace::describeBody("application/x-www-form-urlencoded", "code=c&x=1", Level::body),
            (std::vector<std::string>{"body 10 bytes", "  code=<redacted>&x=1"}));
  // Binary shows as its size, and so does a body that claims JSON and is none.
  EXPECT_EQ(trace::describeBody("application/proto", std::string("\x0a\x02hi", 4), Level::body).size(), 1u);
  // Only the size line is left, so text that can't be parsed, and so can't be redacted by name,
  // isn't shown.
  EXPECT_EQ(trace::describeBody("application/json", "{oops", Level::body).size(), 1u);
  // 5000 bytes are over the limit, which gives three lines: the size, the cut text and the note
  // about the cut.
  auto big = trace::describeBody("text/plain", std::string(5000, 'x'), Level::body);
  ASSERT_EQ(big.size(), 3u);
  // The 2 is the indent in front of the text.
  EXPECT_EQ(big[1].size(), 2 + trace::bodyShown);
  EXPECT_EQ(big[2], "  ... (cut at 4096 bytes)");
}

TEST(TraceBody, LevelFromTheEnvironmentValue) {
  using trace::Level;
  // The first entry spells out std::pair because the list's type is deduced from it; the bare
  // braces after it convert to that type.
  for (auto [value, want] : {std::pair{"", Level::off}, {"0", Level::off}, {"1", Level::on}, {"yes", Level::on},
                             {"body", Level::body}})
    EXPECT_EQ(trace::parseLevel(value), want) << value;
}

}  // namespace
}  // namespace net
