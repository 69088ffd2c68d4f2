// Self-update and the update notice, as users meet them: copies of the
// built program (one built as 0.1.11, one as 0.2.0, one as "dev") against
// the local download site, serving trees made by scripts/release-tree.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iomanip>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "fixtures.h"
#include "harness.h"

namespace {

using namespace std::chrono_literals;
using e2e::Cloud;
using e2e::Env;
using nlohmann::json;

// Installs copies of the built programs in temporary directories, lets them update from a release
// tree published for the test, and checks what they print, which version runs afterwards and what
// lies beside them. A Site ties together the tree on disk, its URL, the faults set on its files
// and the count of requests for them. Tests that count requests reset the counters first. The
// notice tests run the program on a terminal, with the variable that turns the check off removed.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// lstat looks at the path itself, so a link that leads nowhere still counts as something left
// behind.
bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// A download-site tree of its own under the shared service's download root.
struct Site {
  // dir and url are built from name, so it has to come first. The random part gives each Site its
  // own paths, so its faults and request counts don't mix with another's.
  std::string name = "site-" + e2e::randomHex(8);
  std::string dir = Cloud::shared().dir() + "/dl/" + name;
  std::string url = Cloud::shared().url("VELMORANE_DL_URL") + "/" + name;

  // The option goes in front of the two plain arguments, the tree and the program. With no minimum
  // the option is left out, and version.json then carries an empty one.
  void publish(const std::string& program, const std::string& minimum = "") const {
    std::vector<std::string> args = {VELMORANE_SOURCE_DIR "/scripts/release-tree"};
    if (!minimum.empty()) args.insert(args.end(), {"--minimum", minimum});
    args.insert(args.end(), {dir, program});
    auto r = e2e::runProgram("/bin/bash", args, e2e::baseEnv());
    ASSERT_EQ(r.code, 0) << r.err;
  }
  // Replaces the whole file. It makes no directories, so publish or create_directories has to come
  // before it.
  void write(const std::string& rel, const std::string& text) const {
    std::ofstream(dir + "/" + rel, std::ios::binary | std::ios::trunc) << text;
  }
  void fault(const std::string& rel, json kind) const {
    Cloud::shared().request("POST", e2e::api("/__test/dl-fault"), {{"path", name + "/" + rel}, {"fault", kind}});
  }
  // GETs of a file of this tree since the last reset.
  int asks(const std::string& rel) const {
    // The service counts requests by method and path, such as "GET /site-…/version.json". A file
    // nobody asked for has no entry, which counts as 0.
    json dl = e2e::requests()["dl"];
    std::string key = "GET /" + name + "/" + rel;
    return dl.contains(key) ? dl[key].get<int>() : 0;
  }
  // With check set, the variable that switches off the update check is removed, so ordinary
  // commands may look for a release. Tests of the update command itself leave it in place.
  Env env(bool check = false) const {
    Env e = Cloud::shared().env();
    e["VELMORANE_DL_URL"] = url;
    if (check) e.erase("VELMORANE_NO_UPDATE_CHECK");
    return e;
  }
};

// A copy of program installed where the user may replace it.
std::string install(const std::string& program) {
  // Each copy gets a directory of its own, so a .old or .new file beside it can only come from its
  // own updates.
  std::string path = e2e::tempDir("install") + "/velmorane";
  // The stream is closed at the end of the statement. Linux refuses to run a program that is still
  // open for writing, so it must not be kept open until the copy is started.
  std::ofstream(path, std::ios::binary) << slurp(program);
  chmod(path.c_str(), 0755);
  return path;
}

// Takes the version from running the file, so it also shows that the file still works. The text
// ends with a newline, which the comparisons include.
std::string versionOf(const std::string& program) { return e2e::runProgram(program, {"version"}, e2e::baseEnv()).out; }

TEST(Update, ACopyReplacesItselfWithTheNewRelease) {
  Site site;
  site.publish(VELMORANE_NEXT_BIN);
  EXPECT_EQ(slurp(site.dir + "/version.json"), "{\"latest\":\"0.2.0\",\"minimum\":\"\"}\n");

  // Run through a link, as an installer's bin directory would: the real file is replaced.
  std::string real = install(VELMORANE_BIN);
  std::string link = e2e::tempDir("bin") + "/velmorane";
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  auto r = e2e::runProgram(link, {"update"}, site.env());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Downloading velmorane 0.2.0…\n✓ Updated velmorane 0.1.11 → 0.2.0\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(versionOf(link), "velmorane 0.2.0\n");
  EXPECT_EQ(versionOf(real + ".old"), "velmorane 0.1.11\n");
  EXPECT_FALSE(exists(real + ".new"));
  // readlink writes no final zero. The array starts out zeroed and the call may fill all but its
  // last byte, so the text always ends.
  char target[4096] = {0};
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), real);

  // Resets the counts so that they cover the second run only: it reads version.json, sees nothing
  // newer and asks for no checksums.
  e2e::resetRequests();
  r = e2e::runProgram(link, {"update"}, site.env());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "velmorane 0.2.0 is the latest version.\n");
  EXPECT_EQ(site.asks("version.json"), 1);
  EXPECT_EQ(site.asks("0.2.0/SHA256SUMS"), 0);

  // The same for scripts.
  std::string copy = install(VELMORANE_BIN);
  r = e2e::runProgram(copy, {"update", "--json"}, site.env());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"version\": \"0.2.0\",\n  \"previous\": \"0.1.11\",\n  \"updated\": true\n}\n");
  EXPECT_EQ(r.err, "");
  // --update is the same command written as a flag. The copy is current by now, so "updated" is
  // false and "previous" is left out.
  r = e2e::runProgram(copy, {"--update", "--json"}, site.env());
  EXPECT_EQ(r.out, "{\n  \"version\": \"0.2.0\",\n  \"updated\": false\n}\n");
}

TEST(Update, HelpPrintsTheUsageAndUpdatesNothing) {
  Site site;
  site.publish(VELMORANE_NEXT_BIN);
  std::string copy = install(VELMORANE_BIN);
  e2e::resetRequests();
  for (const char* help : {"--help", "-h"}) {
    auto r = e2e::runProgram(copy, {"update", help}, site.env());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("usage: velmorane update\n", 0), 0u) << r.out;
  }
  // Not even the manifest is fetched, so the help is printed before the update begins.
  EXPECT_EQ(site.asks("version.json"), 0);
  EXPECT_EQ(versionOf(copy), "velmorane 0.1.11\n");
  EXPECT_FALSE(exists(copy + ".old"));
}

// Two updates of one installed program at once both succeed, and the backup
// is the program from before either, not the release one of them put in.
TEST(Update, TwoAtOnceKeepTheProgramBeforeThemAsTheBackup) {
  Site site;
  site.publish(VELMORANE_NEXT_BIN);
  std::string copy = install(VELMORANE_BIN);
  auto update = [&] { return e2e::runProgram(copy, {"update"}, site.env()); };
  // launch::async starts each update on its own thread at once. Without it the library may put the
  // work off until get(), and the two would run one after the other.
  auto first = std::async(std::launch::async, update), second = std::async(std::launch::async, update);
  for (auto* r : {&first, &second}) {
    auto done = r->get();
    EXPECT_EQ(done.code, 0) << done.err;
  }
  EXPECT_EQ(versionOf(copy), "velmorane 0.2.0\n");
  EXPECT_EQ(versionOf(copy + ".old"), "velmorane 0.1.11\n");
  EXPECT_FALSE(exists(copy + ".new"));
}

TEST(Update, NoDowngradeExceptForADevelopmentBuild) {
  Site old;
  // Nothing is published here, so the directory is made by hand. The tree holds a manifest and no
  // release 0.1.9.
  std::filesystem::create_directories(old.dir);
  old.write("version.json", R"({"latest":"0.1.9"})");
  e2e::resetRequests();
  // 0.1.9 is older than 0.1.11 only if the parts are compared as numbers; as text, "9" sorts after
  // "1" and the copy would try to move to it.
  auto r = e2e::runProgram(install(VELMORANE_BIN), {"update"}, old.env());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "velmorane 0.1.11 is the latest version.\n");
  EXPECT_EQ(old.asks("0.1.9/SHA256SUMS"), 0);
  // A development build goes for any release, older ones too.
  r = e2e::runProgram(install(VELMORANE_DEV_BIN), {"update"}, old.env());
  // The 404 is the expected sign that the development build went for 0.1.9: it got as far as that
  // release's checksum list, which the released build never asked for.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "velmorane: " + old.url + "/0.1.9/SHA256SUMS: 404 Not Found\n");

  Site site;
  site.publish(VELMORANE_NEXT_BIN);
  struct Case {
    std::string program, out, after;
  } cases[] = {
      {VELMORANE_NEXT_BIN, "velmorane 0.2.0 is the latest version.\n", "velmorane 0.2.0\n"},
      {VELMORANE_DEV_BIN, "Downloading velmorane 0.2.0…\n✓ Updated velmorane dev → 0.2.0\n", "velmorane 0.2.0\n"},
  };
  for (const auto& c : cases) {
    std::string copy = install(c.program);
    r = e2e::runProgram(copy, {"update"}, site.env());
    EXPECT_EQ(r.code, 0) << c.program << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.program;
    EXPECT_EQ(versionOf(copy), c.after) << c.program;
  }
}

// The download site may hand its files to another host (a CDN): the
// redirects are followed there, never from https down to http.
TEST(Update, ARedirectToAnotherHostIsFollowed) {
  Site site;
  site.publish(VELMORANE_NEXT_BIN);
  httplib::Server front;
  // Swaps the first path part for the site's URL: in "/front/version.json" the second slash is at
  // 6, so "/version.json" is appended to site.url.
  front.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect(site.url + req.path.substr(req.path.find('/', 1)), 302);
  });
  // Binding comes before the thread starts, so the port is known and already reserved when the URL
  // is built. listen_after_bind then blocks until stop(), hence the thread.
  int port = front.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { front.listen_after_bind(); });
  Env env = site.env();
  env["VELMORANE_DL_URL"] = "http://127.0.0.1:" + std::to_string(port) + "/front";
  std::string copy = install(VELMORANE_BIN);
  auto r = e2e::runProgram(copy, {"update"}, env);
  // stop() makes listen_after_bind return, so join() can finish. Both come before the checks:
  // leaving the test with the thread still joinable would end the whole test program.
  front.stop();
  serving.join();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(versionOf(copy), "velmorane 0.2.0\n");
}

// Whatever goes wrong, the installed program is the one it was, it runs,
// and nothing is left beside it.
TEST(Update, FailuresLeaveTheInstalledProgramIntact) {
  const std::string original = slurp(VELMORANE_BIN);
  const std::string asset = "velmorane-linux-amd64";
  // breakIt gets a freshly published site and damages one thing in it. err is compared as a
  // prefix, so a case may leave out the part of the message that varies.
  struct Case {
    std::string what;
    std::function<void(const Site&)> breakIt;
    std::string err;  // the start of the error line
    bool asNobody = false;
  } cases[] = {
      {"checksum in upper case",
       [&](const Site& s) {
         // The first 64 characters of the list are the digest, and the file name after it stays as
         // it was. The digest is still the same number, so this shows that the list must match
         // letter for letter.
         std::string sums = slurp(s.dir + "/0.2.0/SHA256SUMS");
         std::string upper = sums;
         for (size_t i = 0; i < 64; ++i) upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(sums[i])));
         s.write("0.2.0/SHA256SUMS", upper);
       },
       "velmorane: the download doesn't match its published checksum; nothing was changed\n"},
      {"another program under the asset's name",
       [&](const Site& s) { s.write("0.2.0/" + asset, "#!/bin/sh\necho gotcha\n"); },
       "velmorane: the download doesn't match its published checksum; nothing was changed\n"},
      {"download cut short", [&](const Site& s) { s.fault("0.2.0/" + asset, "truncate"); }, "velmorane: GET "},
      {"manifest not JSON", [&](const Site& s) { s.write("version.json", "<html>maintenance</html>"); },
       "velmorane: couldn't check for updates: invalid JSON"},
      {"manifest names no release", [&](const Site& s) { s.write("version.json", "{}"); },
       "velmorane: couldn't check for updates: version.json names no latest release\n"},
      {"no manifest", [&](const Site& s) { unlink((s.dir + "/version.json").c_str()); },
       "velmorane: couldn't check for updates: "},
      {"release without this platform",
       [&](const Site& s) { s.write("0.2.0/SHA256SUMS", std::string(64, 'a') + "  velmorane-windows-amd64.exe\n"); },
       "velmorane: no velmorane-linux-amd64 build in release 0.2.0\n"},
      {"release without a checksum list", [&](const Site& s) { unlink((s.dir + "/0.2.0/SHA256SUMS").c_str()); },
       "velmorane: {site}/0.2.0/SHA256SUMS: 404 Not Found\n"},
      {"directory the user can't write", [](const Site&) {}, "velmorane: couldn't replace ", true},
  };
  // Every case gets a new site and a new copy, so no damage carries over to the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Site site;
    site.publish(VELMORANE_NEXT_BIN);
    c.breakIt(site);
    std::string copy = install(VELMORANE_BIN);
    std::string dir = copy.substr(0, copy.rfind('/'));
    // The comma runs chmod first and then yields the result of runProgram. Mode 0755 lets the
    // other user enter the directory and start the copy but not write there. Switching user with
    // setpriv takes privileges, so this case needs a test run that has them.
    auto r = c.asNobody
                 ? (chmod(dir.c_str(), 0755),
                    e2e::runProgram("/usr/bin/setpriv",
                                    {"--reuid=65534", "--regid=65534", "--clear-groups", "--", copy, "update"},
                                    site.env()))
                 : e2e::runProgram(copy, {"update"}, site.env());
    std::string want = c.err;
    // The site's URL isn't known until the site exists, so the table holds a placeholder. "{site}"
    // is 6 characters long, the length replaced here.
    if (size_t at = want.find("{site}"); at != std::string::npos) want.replace(at, 6, site.url);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.err.rfind(want, 0), 0u) << r.err;
    // Compared with == inside EXPECT_TRUE so that a failure doesn't print two whole programs.
    EXPECT_TRUE(slurp(copy) == original) << "the program was changed";
    EXPECT_EQ(versionOf(copy), "velmorane 0.1.11\n");
    EXPECT_FALSE(exists(copy + ".new"));
    EXPECT_FALSE(exists(copy + ".old"));
    if (c.asNobody) {
      EXPECT_NE(r.err.find(". Reinstall instead: curl -fsSL https://velmorane.dev/install.sh | sh\n"), std::string::npos)
          << r.err;
    }
  }
}

// The notice, on a real terminal.
std::string noticeOf(const std::string& out) {
  std::string hint = "A new version of velmorane is available: 0.1.11 → 0.2.0. Run: velmorane update";
  std::string warning = "! velmorane 0.1.11 is no longer supported and may stop working. Update now: velmorane update";
  // Collects each known notice as often as it occurs, one per line, the hint always before the
  // warning. Comparing the result with kHint therefore checks that the hint came exactly once and
  // the warning not at all.
  std::string seen;
  for (const auto& text : {hint, warning})
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) seen += text + "\n";
  return seen;
}

// Ends with the newline that noticeOf adds after each match.
const char* kHint = "A new version of velmorane is available: 0.1.11 → 0.2.0. Run: velmorane update\n";

TEST(UpdateNotice, ShownOnAConsoleThenServedFromTheCacheForADay) {
  Site site;
  site.publish(VELMORANE_NEXT_BIN);
  e2e::resetRequests();
  // Uses a state with an account, because ls has to succeed here; the site and the check are then
  // set by hand as Site::env would do.
  Env env = e2e::envWith(e2e::trial().state);
  env["VELMORANE_DL_URL"] = site.url;
  env.erase("VELMORANE_NO_UPDATE_CHECK");

  e2e::Pty ls({"ls"}, env);
  EXPECT_EQ(ls.wait(), 0) << ls.output();
  EXPECT_EQ(noticeOf(ls.output()), kHint) << ls.output();
  EXPECT_EQ(site.asks("version.json"), 1);
  json cache = json::parse(slurp(env["VELMORANE_CONFIG_DIR"] + "/update-check.json"));
  EXPECT_EQ(cache["latest"], "0.2.0");

  // From the cache: no request, and the notice comes before the error line.
  e2e::Pty rm({"rm"}, env);
  // rm without a name is a usage error and exits with 2, which makes it a quick command for
  // testing the notice.
  EXPECT_EQ(rm.wait(), 2);
  const std::string& out = rm.output();
  EXPECT_EQ(noticeOf(out), kHint) << out;
  // Compares positions in the output. The check above has already shown that the notice is there,
  // so the first position is a real one.
  EXPECT_LT(out.find("available"), out.find("velmorane: usage: velmorane rm <name>")) << out;
  EXPECT_EQ(site.asks("version.json"), 1);
}

TEST(UpdateNotice, QuietOnPipesUnderJsonAndForItsOwnCommands) {
  Site site;
  site.publish(VELMORANE_NEXT_BIN);
  e2e::resetRequests();
  // The check is switched on here, so silence has to come from the pipe, the flag or the command
  // and not from the variable.
  Env env = site.env(true);

  auto piped = e2e::velmorane({"rm"}, env);
  EXPECT_EQ(piped.err, "velmorane: usage: velmorane rm <name>\n");
  for (std::vector<std::string> args :
       {std::vector<std::string>{"rm", "--json"}, {"version"}, {"--version"}, {"-v"}, {"help"}, {"--help"}, {"-h"}}) {
    e2e::Pty p(args, env);
    p.wait();
    EXPECT_EQ(noticeOf(p.output()), "") << args[0] << p.output();
  }
  // Staying quiet also means not asking: neither a request nor a cache file may come from any of
  // the runs above.
  EXPECT_EQ(site.asks("version.json"), 0);
  EXPECT_FALSE(exists(env["VELMORANE_CONFIG_DIR"] + "/update-check.json"));

  // "--json" as the command word is no flag: that run checks and tells.
  e2e::Pty word({"--json", "ls"}, env);
  EXPECT_EQ(word.wait(), 2);
  EXPECT_EQ(noticeOf(word.output()), kHint) << word.output();
}

TEST(UpdateNotice, OnlyTheUnsupportedWarningBelowTheMinimum) {
  Site site;
  // The minimum 0.1.12 lies above the running 0.1.11, and 0.2.0 is newer as well, so both notices
  // would apply; only the warning may appear.
  site.publish(VELMORANE_NEXT_BIN, "0.1.12");
  e2e::Pty p({"rm"}, site.env(true));
  EXPECT_EQ(p.wait(), 2);
  EXPECT_EQ(noticeOf(p.output()),
            "! velmorane 0.1.11 is no longer supported and may stop working. Update now: velmorane update\n")
      << p.output();
}

TEST(UpdateNotice, AStalledSiteHoldsNothingUpAndIsAskedAgainInAnHour) {
  Site site;
  site.publish(VELMORANE_NEXT_BIN);
  site.fault("version.json", "stall");
  Env env = site.env(true);
  // Timed from before the start to the exit, with a limit well above the 1.6 s so that a slow
  // machine doesn't fail it.
  auto start = std::chrono::steady_clock::now();
  e2e::Pty p({"rm"}, env);
  EXPECT_EQ(p.wait(), 2);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, 5s) << "the check gives up after 1.5 s, the notice after 1.6 s";
  EXPECT_EQ(noticeOf(p.output()), "");
  EXPECT_NE(p.output().find("velmorane: usage: velmorane rm <name>"), std::string::npos);

  // The abandoned check records its failure when it gives up, 0.1 s before
  // the program stops waiting for it; on a loaded machine the program may
  // end first, and then nothing is cached: the next run asks at once.
  std::string cached = slurp(env["VELMORANE_CONFIG_DIR"] + "/update-check.json");
  // slurp gives an empty text for a missing file, which is the case described above and no
  // failure.
  if (cached.empty()) return;
  json cache = json::parse(cached);
  EXPECT_EQ(cache["latest"], "");
  EXPECT_EQ(cache["minimum"], "");
  std::tm tm{};
  // get_time reads as far as the seconds and leaves the rest of the text alone. timegm takes the
  // fields as UTC; mktime would shift them by the machine's time zone.
  std::istringstream(cache["checked"].get<std::string>()) >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S");
  auto age = std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(timegm(&tm));
  // A failed check is recorded as if made 23 hours ago. As an answer is kept for a day, 24 − 23
  // leaves one hour until the next try. The minute on either side allows for the time the test
  // takes.
  EXPECT_GT(age, 22h + 59min) << cache;
  EXPECT_LT(age, 23h + 1min) << cache;
}

}  // namespace
