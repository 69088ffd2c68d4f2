// A whole release as scripts/release-tree --build makes it: every file is
// the one its checksum names, each program is built for its own platform
// and version, the packages are Debian's for their processor, and a copy of
// the previous version on each platform updates itself from the tree
// (arm64 under qemu, Windows under Wine). scripts/release-check runs it with:
//   VELMORANE_RELEASE_DIR  the tree (version.json at its top)
//   VELMORANE_QEMU         runs an arm64 program here
//   VELMORANE_WINE         runs a Windows program here
//   VELMORANE_ARM64_EXE    the arm64 program at this version (the Linux one is the build's)
//   VELMORANE_WINDOWS_EXE  the Windows program at this version
#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "core/hex.h"
#include "fixtures.h"
#include "harness.h"
#include "local_files.h"

namespace {

using e2e::Cloud;
using e2e::Env;
using nlohmann::json;

std::string setting(const char* name) {
  std::string v = e2e::setting(name, "");
  if (v.empty()) throw std::runtime_error(std::string(name) + " is not set: run scripts/release-check");
  return v;
}

std::string tree() { return setting("VELMORANE_RELEASE_DIR"); }

std::string latest() { return json::parse(e2e::slurp(tree() + "/version.json"))["latest"]; }

struct Platform {
  std::string name, asset;
  std::vector<std::string> runner;  // empty: runs here as it is
  std::string previous;             // the program at the version before the release
};

std::vector<Platform> platforms() {
  return {{"linux-amd64", "velmorane-linux-amd64", {}, VELMORANE_BIN},
          {"linux-arm64", "velmorane-linux-arm64", {setting("VELMORANE_QEMU")}, setting("VELMORANE_ARM64_EXE")},
          {"windows-amd64", "velmorane-windows-amd64.exe", {setting("VELMORANE_WINE")}, setting("VELMORANE_WINDOWS_EXE")}};
}

e2e::Run run(const Platform& p, const std::string& program, const std::vector<std::string>& args, const Env& env) {
  std::vector<std::string> argv = p.runner;
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  return e2e::runProgram(argv, env);
}

std::map<std::string, std::string> checksums() {
  std::map<std::string, std::string> sums;
  std::istringstream in(e2e::slurp(tree() + "/" + latest() + "/SHA256SUMS"));
  for (std::string sum, name; in >> sum >> name;) sums[name] = sum;
  return sums;
}

TEST(Release, EveryFileMatchesItsChecksumAndEachProgramIsItsPlatformsAndVersions) {
  const std::string v = latest();
  const std::string dir = tree() + "/" + v;
  auto sums = checksums();
  std::vector<std::string> names;
  for (const auto& [name, sum] : sums) {
    names.push_back(name);
    EXPECT_EQ(core::hexLower(core::sha256(e2e::slurp(dir + "/" + name))), sum) << name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"velmorane-" + v + "-windows-amd64.zip", "velmorane-linux-amd64",
                                             "velmorane-linux-arm64", "velmorane-windows-amd64.exe",
                                             "velmorane_" + v + "_amd64.deb", "velmorane_" + v + "_arm64.deb"}));
  EXPECT_EQ(e2e::listDir(dir).size(), names.size() + 1) << "a file of the release without a checksum";

  for (const auto& p : platforms()) {
    SCOPED_TRACE(p.name);
    auto r = run(p, dir + "/" + p.asset, {"version", "--json"}, e2e::baseEnv());
    ASSERT_EQ(r.code, 0) << r.err;
    json reported = json::parse(r.out);
    EXPECT_EQ(reported["platform"], p.name);
    EXPECT_EQ(reported["version"], v);
    // Stripped: no symbol table, no debug information.
    auto sections = e2e::runProgram({"/usr/bin/objdump", "-h", dir + "/" + p.asset}, e2e::baseEnv());
    EXPECT_EQ(sections.code, 0) << sections.err;
    EXPECT_EQ(sections.out.find(".debug_"), std::string::npos) << p.name;
    auto symbols = e2e::runProgram({"/usr/bin/objdump", "-t", dir + "/" + p.asset}, e2e::baseEnv());
    EXPECT_NE(symbols.out.find("no symbols"), std::string::npos) << symbols.out.substr(0, 300);
  }

  for (const std::string arch : {"amd64", "arm64"}) {
    std::string deb = dir + "/velmorane_" + v + "_" + arch + ".deb";
    auto fields = e2e::runProgram({"/usr/bin/dpkg-deb", "-f", deb, "Package", "Version", "Architecture"}, e2e::baseEnv());
    EXPECT_EQ(fields.out, "Package: velmorane\nVersion: " + v + "\nArchitecture: " + arch + "\n") << fields.err;
    // The package holds the released program itself.
    std::string unpacked = e2e::tempDir("deb");
    ASSERT_EQ(e2e::runProgram({"/usr/bin/dpkg-deb", "-x", deb, unpacked}, e2e::baseEnv()).code, 0);
    EXPECT_TRUE(e2e::slurp(unpacked + "/usr/bin/velmorane") == e2e::slurp(dir + "/velmorane-linux-" + arch)) << arch;
  }

  std::string unzipped = e2e::tempDir("zip");
  auto unzip = e2e::runProgram({"/usr/bin/python3", "-m", "zipfile", "-e",
                                dir + "/velmorane-" + v + "-windows-amd64.zip", unzipped},
                               e2e::baseEnv());
  ASSERT_EQ(unzip.code, 0) << unzip.err;
  std::string top = unzipped + "/velmorane-" + v + "-windows-amd64";
  EXPECT_TRUE(e2e::slurp(top + "/velmorane.exe") == e2e::slurp(dir + "/velmorane-windows-amd64.exe"));
  EXPECT_EQ(e2e::slurp(top + "/README.md"), e2e::slurp(VELMORANE_SOURCE_DIR "/README.md"));
  EXPECT_EQ(e2e::listDir(top + "/licenses"),
            (std::vector<std::string>{"curl.txt", "libarchive.txt", "libdeflate.txt", "mingw-w64.txt",
                                      "nlohmann-json.txt", "protobuf.txt", "zlib.txt"}));
}

// Served by the local download site: a copy of the previous version on each
// platform replaces itself with that platform's program of the release.
TEST(Release, EachPlatformUpdatesItselfFromTheTree) {
  const std::string v = latest();
  std::string site = "release-" + e2e::randomHex(6);
  std::string served = Cloud::shared().dir() + "/dl/" + site;
  ASSERT_EQ(e2e::runProgram({"/bin/cp", "-r", tree(), served}, e2e::baseEnv()).code, 0);
  Env env = e2e::baseEnv();
  env["VELMORANE_DL_URL"] = Cloud::shared().url("VELMORANE_DL_URL") + "/" + site;

  for (const auto& p : platforms()) {
    SCOPED_TRACE(p.name);
    std::string installed = e2e::tempDir("install-" + p.name) + "/" + (p.runner.empty() ? "velmorane" : p.asset);
    e2e::spill(installed, e2e::slurp(p.previous));
    chmod(installed.c_str(), 0755);
    std::string before = run(p, installed, {"version"}, env).out;
    ASSERT_NE(before, "velmorane " + v + "\n");

    auto r = run(p, installed, {"update", "--json"}, env);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(json::parse(r.out)["version"], v) << r.out;
    EXPECT_TRUE(e2e::slurp(installed) == e2e::slurp(tree() + "/" + v + "/" + p.asset));
    EXPECT_EQ(run(p, installed, {"version"}, env).out, "velmorane " + v + "\n");
  }
}

}  // namespace
