/*
 * Tests the download site's client in three parts: fetch against loopback servers, decodeRelease
 * on literal manifests, and the names built from platform and environment. The tables share one
 * convention: an empty err marks a row that has to succeed, and otherwise the error text is
 * compared. Fetch errors are matched whole, decoding errors by a fragment.
 */
#include "update/release.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/scoped_env.h"
#include "net/test_server.h"

namespace update {

using namespace std::chrono_literals;

TEST(Fetch, ReturnsTheBodyUpToTheLimitAndOnlyFor200) {
  net::testing::LoopbackServer srv;
  srv.server().Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
  // The redirect is followed, so the caller gets the body of /ok and never sees the 3xx status.
  srv.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok"); });
  // 204 is a success in HTTP, yet fetch accepts 200 alone and reports this as an error.
  srv.server().Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  std::string base = srv.start();
  ASSERT_FALSE(base.empty());

  // The body has five bytes. A limit of 5 returns all of it, and a limit of 4 still succeeds with
  // "hell", because fetch asks for a cut at the limit rather than a failure.
  struct Case {
    std::string path;
    size_t limit;
    std::string body;  // when it succeeds
    std::string err;   // when it fails
  } cases[] = {
      {"/ok", 100, "hello", ""},
      {"/ok", 5, "hello", ""},
      {"/ok", 4, "hell", ""},  // the rest is not read
      {"/moved", 100, "hello", ""},
      {"/nothing", 100, "", base + "/nothing: 404 Not Found"},
      {"/empty", 100, "", base + "/empty: 204 No Content"},
  };
  for (const auto& c : cases) {
    auto got = fetch(base + c.path, 5s, c.limit);
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << c.path << ": " << got.error().message();
      EXPECT_EQ(got.value(), c.body) << c.path;
    } else {
      ASSERT_FALSE(got.ok()) << c.path;
      EXPECT_EQ(got.error().message(), c.err);
    }
  }
}

TEST(Fetch, GivesUpOnASiteThatNeverAnswers) {
  // The connection itself succeeds, so a limit on connecting alone would not end this; the limit
  // has to cover the wait for the answer.
  net::testing::RawServer silent;  // accepts into its backlog and says nothing
  auto start = std::chrono::steady_clock::now();
  auto got = fetch(silent.url() + "/version.json", 200ms, 65536);
  EXPECT_FALSE(got.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Release, DecodesTheManifest) {
  // Unknown members are ignored, names match in any case, and null decodes like an empty object.
  // The last three rows fail in plainVersion: the first on its leading dot, the second on the
  // question mark, the third on the control character that the JSON escape decodes to.
  struct Case {
    std::string text;
    std::string latest, minimum;  // when it decodes
    std::string err;              // a fragment of the error otherwise
  } cases[] = {
      {R"({"latest":"0.2.0","minimum":"0.1.0","notes":"x"})", "0.2.0", "0.1.0", ""},
      {R"({"LATEST":"1.0.0-rc.1"})", "1.0.0-rc.1", "", ""},
      {R"({})", "", "", "version.json names no latest release"},
      {R"({"latest":"","minimum":"0.1"})", "", "", "version.json names no latest release"},
      {"null", "", "", "version.json names no latest release"},
      {R"(["0.2.0"])", "", "", "cannot unmarshal"},
      {R"({"latest":2})", "", "", "latest"},
      {"<html>", "", "", "invalid JSON"},
      {R"({"latest":"0.2.0")", "", "", "invalid JSON"},  // cut short
      // It goes into URLs and onto the terminal.
      {R"({"latest":"../../etc"})", "", "", "no valid latest release"},
      {R"({"latest":"1.0?x=1"})", "", "", "no valid latest release"},
      {R"({"latest":"1.0\u001b]0;x\u0007"})", "", "", "no valid latest release"},
  };
  for (const auto& c : cases) {
    auto r = decodeRelease(c.text);
    if (c.err.empty()) {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
      EXPECT_EQ(r->latest, c.latest);
      EXPECT_EQ(r->minimum, c.minimum);
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      // Only a fragment is sought, since messages also carry details such as the quoted version.
      EXPECT_NE(r.error().message().find(c.err), std::string::npos) << c.text << ": " << r.error().message();
    }
  }
}

TEST(Release, AssetNameAndSite) {
  // One of the platforms released.
  EXPECT_THAT(assetName(), ::testing::MatchesRegex("velmorane-(linux-(amd64|arm64)|windows-amd64\\.exe)"));
  // The base may have a path of its own; latestRelease appends "/version.json" to it as it stands.
  core::testing::ScopedEnv set("VELMORANE_DL_URL", "http://127.0.0.1:1/dl");
  EXPECT_EQ(dlURL(), "http://127.0.0.1:1/dl");
  // Covers the value above while both are in scope: an empty variable falls back to the built-in
  // URL.
  core::testing::ScopedEnv empty("VELMORANE_DL_URL", "");
  EXPECT_EQ(dlURL(), "https://dl.velmorane.dev");
}

}  // namespace update
