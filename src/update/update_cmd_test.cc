/*
 * Runs the whole update command against loopback sites, from manifest through checksum list and
 * download to the replaced file. Each test serves a release 9.0.0, points the download URL at its
 * site and passes a scratch file as the target, so the test program itself is never replaced. The
 * file's content afterwards shows whether the update went through.
 */
#include "update/update_cmd.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <vector>

#include <gtest/gtest.h>

#include "core/scoped_env.h"
#include "net/test_server.h"
#include "update/checksum.h"
#include "update/release.h"
#include "update/test_files.h"

namespace update {
namespace {

using namespace std::chrono_literals;

using testing::slurp;

// A site that stops answering at one of its three files, part way into the
// body; the update gives up at that step's time limit and changes nothing.
TEST(UpdateCommand, AStalledSiteFailsInTimeAndChangesNothing) {
  const std::string program = "the new program";
  // One line of the checksum list: the hex digest, two spaces, the file name.
  const std::string sums = sha256Hex(program) + "  " + assetName() + "\n";
  const std::pair<std::string, std::string> files[] = {
      {"/version.json", R"({"latest":"9.0.0"})"},
      {"/9.0.0/SHA256SUMS", sums},
      {"/9.0.0/" + assetName(), program},
  };
  // The stall moves one step further each round, so the steps before it have to succeed for the
  // update to reach it.
  for (const auto& [stallAt, unused] : files) {
    SCOPED_TRACE(stallAt);
    // New in each round, because a promise can be set only once. It is declared outside the block,
    // so it outlives the server whose handlers wait on it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    {
      net::testing::LoopbackServer site;
      // Lets the stalled answer end before the server is stopped, however the test ends.
      struct Release {
        std::promise<void>& p;
        ~Release() { p.set_value(); }
      } releaseFirst{release};
      for (const auto& [path, body] : files) {
        bool stall = path == stallAt;
        // The body is copied under its own name because the handler outlives this loop step, and
        // C++17 doesn't allow a structured binding to be captured directly.
        site.server().Get(path, [stall, body = body, released](const httplib::Request&, httplib::Response& res) {
          // The full size is announced up front, so after half a body the client keeps waiting for
          // the rest. For the program that is 7 of 15 bytes.
          res.set_content_provider(body.size(), "application/octet-stream",
                                   [stall, body, released](size_t, size_t, httplib::DataSink& sink) {
                                     sink.write(body.data(), stall ? body.size() / 2 : body.size());
                                     if (stall) released.wait();
                                     // False ends a stalled answer as broken off once it is
                                     // released, so the missing half is never sent.
                                     return !stall;
                                   });
        });
      }
      std::string base = site.start();
      core::testing::ScopedEnv url("VELMORANE_DL_URL", base);

      testing::TempDir dir;
      ASSERT_FALSE(dir.path.empty());
      std::string target = dir.path + "/velmorane";
      std::ofstream(target) << "the old program";

      auto start = std::chrono::steady_clock::now();
      // The limits are for manifest, checksum list and asset, in that order. The asset name stays
      // empty, so the update asks for assetName(), the name this site serves.
      core::Error e = updateWith({300ms, 300ms, 300ms, target}, true);
      // Far above the 300ms a step may take, to allow for a slow machine, yet far below the
      // default limits of 15 seconds and more.
      EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
      ASSERT_TRUE(e);
      // Only a manifest failure gets this prefix; updateWith returns the errors of the other two
      // fetches as they are.
      if (stallAt == "/version.json") {
        EXPECT_EQ(e.message().rfind("couldn't check for updates: ", 0), 0u) << e.message();
      }
      EXPECT_EQ(slurp(target), "the old program");
      // Neither side file exists, so the update ended before replaceBinary wrote or moved
      // anything.
      EXPECT_NE(access((target + ".new").c_str(), F_OK), 0);
      EXPECT_NE(access((target + ".old").c_str(), F_OK), 0);
    }
  }
}

// A release of the three platforms shipped: each platform installs its own
// program, and one the release lacks is told so and downloads nothing, not
// the nearest name on the list.
TEST(UpdateCommand, EachPlatformInstallsItsOwnAssetAndOneWithoutAnyGetsNone) {
  const std::vector<std::string> shipped = {"velmorane-linux-amd64", "velmorane-linux-arm64",
                                            "velmorane-windows-amd64.exe"};
  net::testing::LoopbackServer site;
  std::string sums;
  for (const auto& asset : shipped) {
    // Each program's content names its asset, so the installed file shows which one was fetched.
    sums += sha256Hex("program for " + asset) + "  " + asset + "\n";
    site.server().Get("/9.0.0/" + asset, [asset](const httplib::Request&, httplib::Response& res) {
      res.set_content("program for " + asset, "application/octet-stream");
    });
  }
  site.server().Get("/version.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"latest":"9.0.0"})", "application/json");
  });
  site.server().Get("/9.0.0/SHA256SUMS", [sums](const httplib::Request&, httplib::Response& res) {
    res.set_content(sums, "text/plain");
  });
  std::atomic<int> strays{0};
  // Registered last: the server tries its handlers in order, so this one gets only the paths none
  // of the others match.
  site.server().Get(".*", [&strays](const httplib::Request&, httplib::Response& res) {
    ++strays;
    res.status = 404;
  });
  core::testing::ScopedEnv url("VELMORANE_DL_URL", site.start());

  // The last three are not shipped but come close: another architecture, a prefix of two shipped
  // names, and the Windows name without its ".exe". A lookup by prefix or similarity would accept
  // some of them.
  for (const std::string asset : {"velmorane-linux-amd64", "velmorane-linux-arm64", "velmorane-windows-amd64.exe",
                                  "velmorane-linux-riscv64", "velmorane-linux", "velmorane-windows-amd64"}) {
    SCOPED_TRACE(asset);
    testing::TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string target = dir.path + "/velmorane";
    std::ofstream(target) << "the old program";
    // Naming the asset stands in for the platform, so one machine can go through all of them.
    core::Error e = updateWith({5s, 5s, 5s, target, asset}, true);
    if (std::find(shipped.begin(), shipped.end(), asset) != shipped.end()) {
      ASSERT_FALSE(e) << e.message();
      EXPECT_EQ(slurp(target), "program for " + asset);
    } else {
      ASSERT_TRUE(e);
      // updateWith returns this when the checksum list has no entry for the name, before it asks
      // for the asset.
      EXPECT_EQ(e.message(), "no " + asset + " build in release 9.0.0");
      EXPECT_EQ(slurp(target), "the old program");
    }
  }
  // Asking for an unlisted asset would have landed in the catch-all, so zero means no such
  // download was tried.
  EXPECT_EQ(strays, 0);
}

}  // namespace
}  // namespace update
