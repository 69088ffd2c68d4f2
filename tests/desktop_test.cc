// velmorane desktop and agents against the local service: every action
// reaching the desktop program of a large computer as exactly one JSON
// argument, the viewer page through a stand-in browser, screenshots that
// arrive as real PNGs and never stay behind in the computer, and the ways
// it fails.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "harness.h"
#include "local_files.h"

namespace {

using e2e::Account;
using e2e::velmorane;
using nlohmann::json;

// Goes straight to the service's test endpoints, not through the program under test, so a test can
// look at or alter the service without relying on the command it checks.
json testAPI(const std::string& path, const json& body) { return e2e::Cloud::shared().request("POST", e2e::api(path), body); }

// What the desktop program of the computer was started with, oldest first.
json desktopRequests(const std::string& name) { return testAPI("/__test/desktop/requests", {{"name", name}})["requests"]; }

// From now on the desktop program fails requests of that action (of any,
// when empty) with message on standard error.
void breakDesktop(const std::string& name, const std::string& action, const std::string& message) {
  // Leaving "action" out, instead of sending it empty, is how a failure is set for any request. A
  // failure stays set for later requests; a post that carries the name alone, as in
  // WhereItCannotActItSaysWhy, lifts it again.
  json body = {{"name", name}, {"message", message}};
  if (!action.empty()) body["action"] = action;
  testAPI("/__test/desktop/fail", body);
}

// Looks on this machine, where the service keeps the computers' files. F_OK asks for presence
// alone, so a file the test may not read still counts.
bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Signed in to a team of its own with a running computer of the given size,
// and an `xdg-open` on PATH that hands each link to the test through a FIFO.
struct Desk {
  // Members are initialised in the order they are declared: env reads account.state and fifo reads
  // dir, so account and dir have to stay above them.
  Account account = e2e::signedIn();
  std::string name;
  json record;
  std::string dir = e2e::tempDir("desktop");
  std::string fifo = dir + "/opened";
  int links = -1;
  e2e::Env env = e2e::envWith(account.state);

  Desk() {
    // The name has to be known before the loop below, which picks this computer's record out of
    // the service's listing by it.
    name = add("velmorane-4c8g");
    for (const auto& c : e2e::Cloud::shared().request("GET", e2e::api("/__test/computers")))
      if (c.value("name", "") == name) record = c;
    std::string script = dir + "/xdg-open";
    // The temporary stream closes at the end of the statement, so the script is complete and no
    // longer open for writing when it is run. "$*" joins the arguments with spaces, and the
    // newline separates one link from the next.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$*\" > '" << fifo << "'\n";
    chmod(script.c_str(), 0755);
    mkfifo(fifo.c_str(), 0600);
    // Needs the FIFO made just above. O_NONBLOCK lets the open return with no writer there yet,
    // and keeping this end open lets the script open its end without blocking.
    links = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    // The directory goes in front, so this xdg-open is found before one installed on the machine.
    env["PATH"] = dir + ":" + env["PATH"];
  }
  ~Desk() { close(links); }

  // Another computer of the same account, of that template; its name.
  std::string add(const std::string& templateID) {
    std::string n = "desk-" + e2e::randomHex(8);
    int status = 0;
    json made = e2e::Cloud::shared().request("POST", e2e::api("/sandboxes"),
                                             {{"templateID", templateID}, {"metadata", {{"velmorane.name", n}}}},
                                             account.headers, &status);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that returns a string.
    EXPECT_EQ(status, 201) << made.dump();
    return n;
  }

  e2e::Run run(std::vector<std::string> args) {
    // Callers pass what follows the name: click 10 20 runs as desktop, this computer's name, click
    // 10 20. A test of the form without a subcommand, or of another computer, calls velmorane
    // itself.
    args.insert(args.begin(), {"desktop", name});
    return velmorane(args, env);
  }

  // Every link opened so far, once the first has come (up to 10 seconds).
  std::string opened() {
    std::string got;
    for (;;) {
      pollfd p{links, POLLIN, 0};
      // Waits up to 10 seconds while nothing has come and not at all afterwards, so links already
      // queued are collected without a further delay. A timeout returns what was gathered,
      // possibly an empty string.
      if (poll(&p, 1, got.empty() ? 10000 : 0) <= 0) break;
      char buf[4096];
      ssize_t n = read(links, buf, sizeof buf);
      // Zero means the writers have closed the FIFO and its data is used up.
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
};

// Asks the program for the viewer's base address, so the expected page follows the configuration
// in use. A reply without "viewer" throws and fails the test.
std::string viewer() {
  auto r = velmorane({"agents", "--json"}, e2e::baseEnv());
  return json::parse(r.out).at("viewer");
}

// The CRC-32 that PNG uses, bit by bit with the lowest bit first. 0 - (c & 1) is all ones when the
// low bit is set and zero otherwise, so the polynomial is applied without a branch.
uint32_t crc32(const std::string& data) {
  uint32_t c = 0xFFFFFFFF;
  for (unsigned char b : data) {
    c ^= b;
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320 & (0 - (c & 1)));
  }
  return ~c;
}

// Reads four bytes, highest first; the caller makes sure they exist. The cast to uint8_t matters
// where char is signed: 0x89 would otherwise widen to 0xFFFFFF89 and spoil the upper bytes.
uint32_t be32(const std::string& s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) | (uint32_t(uint8_t(s[at + 2])) << 8) |
         uint32_t(uint8_t(s[at + 3]));
}

// Checks the signature and every chunk's checksum through IEND, and gives
// the image's size from IHDR; an empty string when all is well.
std::string pngProblem(const std::string& png, uint32_t& width, uint32_t& height) {
  if (png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return "no PNG signature";
  // From here on, at is the start of a chunk: 4 bytes of length, 4 of type, the data, then 4 of
  // checksum. A chunk thus takes 12 + len bytes, and one without data takes 12.
  size_t at = 8;
  bool idat = false;
  for (int n = 0;; n++) {
    // Has to come before the reads below: it guarantees the length and type are there, and the
    // check on len then does the same for the data and checksum.
    if (at + 12 > png.size()) return "the file ends inside a chunk";
    uint32_t len = be32(png, at);
    std::string type = png.substr(at + 4, 4);
    if (at + 12 + len > png.size()) return "chunk " + type + " runs past the end";
    // The checksum covers type and data but not the length, hence 4 + len bytes from at + 4. It is
    // stored right after the data, at at + 8 + len.
    if (crc32(png.substr(at + 4, 4 + len)) != be32(png, at + 8 + len)) return "bad checksum in " + type;
    if (n == 0 && (type != "IHDR" || len != 13)) return "the first chunk is not IHDR";
    // The data starts 8 bytes into the chunk, with the width in its first four bytes and the
    // height in the next four.
    if (type == "IHDR") width = be32(png, at + 8), height = be32(png, at + 12);
    if (type == "IDAT") idat = true;
    at += 12 + len;
    // at has already moved past IEND, so it equals the file's size unless something follows. This
    // is the loop's one successful way out, and it also demands that an IDAT was seen.
    if (type == "IEND") return !idat ? "no image data" : at != png.size() ? "bytes after IEND" : "";
  }
}

const std::regex remoteShot("^/tmp/velmorane-desktop-[0-9a-f]{32}\\.png$");

TEST(Desktop, EveryActionReachesTheDesktopProgramAsOneJSONArgument) {
  Desk desk;
  struct Case {
    std::vector<std::string> args;
    std::string sent;
  } cases[] = {
      {{"start", "1280", "800"}, R"({"action":"start","height":800,"width":1280})"},
      {{"click", "10", "20"}, R"({"action":"click","x":10,"y":20})"},
      {{"click", "--", "5", "6", "right"}, R"({"action":"click","button":"right","x":5,"y":6})"},
      {{"move", "32767", "0"}, R"({"action":"move","x":32767,"y":0})"},
      {{"type", "--", "a b"}, R"({"action":"type","text":"a b"})"},
      {{"press", "ctrl+shift+t"}, R"({"action":"press","keys":["ctrl","shift","t"]})"},
      {{"press", "ctrl", "shift", "t"}, R"({"action":"press","keys":["ctrl","shift","t"]})"},
      {{"scroll", "-1000"}, R"({"action":"scroll","amount":-1000})"},
      {{"launch", "browser"}, R"({"action":"launch","app":"browser"})"},
      {{"stop"}, R"({"action":"stop"})"},
      {{"start"}, R"({"action":"start"})"},
  };
  // Counts the requests expected so far. The log grows over the whole test, so a case that sent
  // nothing, or sent twice, shows up at once.
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    auto r = desk.run(c.args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    json got = desktopRequests(desk.name);
    ASSERT_EQ(got.size(), ++seen);
    // Compares the raw argument text, so spacing and key order count too: start 1280 800 has to
    // arrive with height before width, as the keys are sorted.
    EXPECT_EQ(got.back()["argv"], json::array({c.sent}));
    EXPECT_EQ(got.back()["user"], "user");
  }

  // The cases end with a start after the stop because a click is refused while graphics are
  // stopped. The reply's id is the computer's name, not its sandboxID.
  auto r = desk.run({"click", "1", "2", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(json::parse(r.out), json({{"action", "click"}, {"id", desk.name}, {"ok", true}}));
}

TEST(Desktop, TextArrivesExactlyAndNothingOfItRuns) {
  Desk desk;
  std::string home = desk.record.at("home");
  // Each shell construct would leave a trace if a shell read the text: ran-dollar, ran-tick or
  // out, looked for in the home folder at the end. The --json and -- inside it must stay text as
  // well.
  std::string hostile = "it's \"quoted\" $(touch ran-dollar) `touch ran-tick` ${HOME} \\ ; | & > out\nline two\t"
                        "ünïcødé 日本 😀 --json -- ";
  auto count = [](const std::string& s) {
    size_t n = 0;
    // Skips UTF-8 continuation bytes, those of the form 10xxxxxx, so a character counts once: é is
    // two bytes and one point.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  // Exactly 10,000 code points of two, three and four bytes, ending in the hostile text.
  std::string text;
  // The body runs before the step and tests the same points, so both agree on three or one. At
  // 9997 the three characters still fit and reach 10000; at 9998 two single y follow instead.
  for (size_t points = count(hostile); points < 10000; points += points + 3 <= 10000 ? 3 : 1)
    text += points + 3 <= 10000 ? "é日😀" : "y";
  text += hostile;
  ASSERT_EQ(count(text), 10000u);

  for (const std::string& t : {hostile, text}) {
    auto r = desk.run({"type", "--", t});
    ASSERT_EQ(r.code, 0) << r.err;
    json sent = desktopRequests(desk.name).back()["argv"];
    ASSERT_EQ(sent.size(), 1u);
    // Parsed before comparing, since JSON may write the same text with or without escapes.
    EXPECT_EQ(json::parse(sent[0].get<std::string>()), json({{"action", "type"}, {"text", t}}));
  }
  EXPECT_FALSE(exists(home + "/ran-dollar"));
  EXPECT_FALSE(exists(home + "/ran-tick"));
  EXPECT_FALSE(exists(home + "/out"));

  // One more letter makes 10,001 code points, which is a usage error. The count of two below is
  // one request for each text accepted above.
  auto over = desk.run({"type", "--", text + "x"});
  EXPECT_EQ(over.code, 2);
  EXPECT_EQ(over.err.rfind("velmorane: usage: velmorane desktop <name> [open|url]", 0), 0u) << over.err;
  EXPECT_EQ(desktopRequests(desk.name).size(), 2u) << "nothing is sent for text that is too long";
}

TEST(Desktop, TheViewerPageIsPrintedAndOpenedOnlyWhenAsked) {
  Desk desk;
  // The page is addressed by sandboxID, while the JSON reply names the computer by its name.
  std::string page = viewer() + "/computers/" + desk.record.at("sandboxID").get<std::string>();

  auto asJSON = desk.run({"open", "--json"});
  ASSERT_EQ(asJSON.code, 0) << asJSON.err;
  EXPECT_EQ(json::parse(asJSON.out), json({{"id", desk.name}, {"url", page}}));
  auto url = desk.run({"url"});
  ASSERT_EQ(url.code, 0) << url.err;
  EXPECT_EQ(url.out, page + "\n");

  // A stopped computer has a viewer page too.
  e2e::change(desk.name, {{"state", "paused"}});
  auto bare = velmorane({"desktop", desk.name}, desk.env);
  ASSERT_EQ(bare.code, 0) << bare.err;
  EXPECT_EQ(bare.out, page + "\n");
  // The FIFO would also hold links from the two runs before, so an exact match proves that neither
  // open --json nor url called xdg-open.
  EXPECT_EQ(desk.opened(), page + "\n") << "only the plain open reaches the browser";
  EXPECT_EQ(desktopRequests(desk.name).size(), 0u);
}

TEST(Desktop, AScreenshotArrivesAsAPNGAndLeavesNothingInTheComputer) {
  Desk desk;
  std::string local = e2e::tempDir("shots");
  // Sets the size that the PNG's header is checked against below, and accounts for the first of
  // the three requests.
  ASSERT_EQ(desk.run({"start", "1280", "800"}).code, 0);

  auto r = desk.run({"screenshot", local + "/a.png"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, local + "/a.png\n");
  uint32_t w = 0, h = 0;
  EXPECT_EQ(pngProblem(e2e::slurp(local + "/a.png"), w, h), "");
  EXPECT_EQ(w, 1280u);
  EXPECT_EQ(h, 800u);

  json sent = desktopRequests(desk.name);
  ASSERT_EQ(sent.size(), 3u);
  json shot = json::parse(sent[1]["argv"][0].get<std::string>());
  json removed = json::parse(sent[2]["argv"][0].get<std::string>());
  EXPECT_EQ(shot["action"], "screenshot");
  // Two keys, action and path: the request carries nothing else.
  EXPECT_EQ(shot.size(), 2u) << shot.dump();
  std::string remote = shot["path"];
  EXPECT_TRUE(std::regex_match(remote, remoteShot)) << remote;
  EXPECT_EQ(removed, json({{"action", "remove_screenshot"}, {"path", remote}}));
  EXPECT_FALSE(exists(remote));

  // JSON, and a cleanup that fails goes unreported.
  breakDesktop(desk.name, "remove_screenshot", "cannot remove");
  auto j = desk.run({"screenshot", local + "/b.png", "--json"});
  ASSERT_EQ(j.code, 0) << j.err;
  EXPECT_EQ(json::parse(j.out),
            json({{"action", "screenshot"}, {"id", desk.name}, {"ok", true}, {"path", local + "/b.png"}}));
  EXPECT_EQ(pngProblem(e2e::slurp(local + "/b.png"), w, h), "");
  sent = desktopRequests(desk.name);
  // The three from before, the second screenshot and its removal. A request that was made to fail
  // is logged like the others.
  ASSERT_EQ(sent.size(), 5u);
  std::string left = json::parse(sent[3]["argv"][0].get<std::string>())["path"];
  EXPECT_EQ(json::parse(sent[4]["argv"][0].get<std::string>())["action"], "remove_screenshot");
  // The removal was made to fail, so the test deletes the leftover screenshot itself.
  unlink(left.c_str());
}

TEST(Desktop, AFailedScreenshotIsStillRemovedAndLeavesNoLocalFile) {
  Desk desk;
  std::string local = e2e::tempDir("shots");

  // The download fails: /proc takes no new files, not even from root.
  auto r = desk.run({"screenshot", "/proc/velmorane-shot.png"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("velmorane: open /proc/velmorane-shot.png: ", 0), 0u) << r.err;
  json sent = desktopRequests(desk.name);
  // The screenshot and its removal: the image was taken before the local file could not be opened,
  // so the cleanup is still due.
  ASSERT_EQ(sent.size(), 2u);
  std::string remote = json::parse(sent[0]["argv"][0].get<std::string>())["path"];
  EXPECT_EQ(json::parse(sent[1]["argv"][0].get<std::string>()),
            json({{"action", "remove_screenshot"}, {"path", remote}}));
  EXPECT_FALSE(exists(remote));

  // A directory the user cannot write: the download's error, no partial file.
  if (geteuid() != 0) {
    // Mode 0500 lets the owner list the folder but not create files in it. Root passes over such
    // modes, hence the condition.
    std::string locked = local + "/locked";
    mkdir(locked.c_str(), 0500);
    auto denied = desk.run({"screenshot", locked + "/a.png"});
    EXPECT_EQ(denied.code, 1);
    EXPECT_NE(denied.err.find("Permission denied"), std::string::npos) << denied.err;
    EXPECT_TRUE(e2e::listDir(locked).empty());
  }

  // The desktop program fails: its message, and the cleanup still asked for.
  breakDesktop(desk.name, "screenshot", "  the display went away\n");
  // Taken afresh because the total depends on whether the step with the locked folder ran.
  size_t before = desktopRequests(desk.name).size();
  auto failed = desk.run({"screenshot", local + "/c.png", "--json"});
  EXPECT_EQ(failed.code, 1);
  // The spaces and the line end around the program's message are trimmed, and with --json the
  // error goes to standard output.
  EXPECT_EQ(json::parse(failed.out), json({{"error", "desktop: the display went away"}}));
  sent = desktopRequests(desk.name);
  ASSERT_EQ(sent.size(), before + 2);
  EXPECT_NE(sent.back()["argv"][0].get<std::string>().find("remove_screenshot"), std::string::npos);
  EXPECT_TRUE(e2e::listDir(local).empty());
}

TEST(Desktop, WhereItCannotActItSaysWhy) {
  Desk desk;
  std::string small = desk.add("velmorane-2c4g");
  std::string dir = e2e::tempDir("shots");

  // Refused before any request: a usage error, a directory for a screenshot.
  e2e::resetRequests();
  // One above 32767, the largest coordinate, which the move in the first test sends successfully.
  auto usage = desk.run({"click", "32768", "0"});
  EXPECT_EQ(usage.code, 2);
  auto toDir = desk.run({"screenshot", dir});
  EXPECT_EQ(toDir.code, 2);
  EXPECT_EQ(toDir.err, "velmorane: screenshot needs a file path, not a directory\n");
  // Holds because the requests were reset after the two computers were made; creating them went
  // through the same API.
  EXPECT_EQ(e2e::requests()["api"], json::object());

  auto notInstalled = velmorane({"desktop", small, "launch", "terminal"}, desk.env);
  EXPECT_EQ(notInstalled.code, 1);
  EXPECT_EQ(notInstalled.err,
            "velmorane: desktop is not installed on this computer; create a new desktop-enabled large computer (see "
            "velmorane agents)\n");

  breakDesktop(desk.name, "", "no display\n");
  auto broken = desk.run({"press", "Return"});
  EXPECT_EQ(broken.code, 1);
  EXPECT_EQ(broken.err, "velmorane: desktop: no display\n");
  // With no message in the body this clears the failure set above; otherwise the stop below would
  // fail too.
  testAPI("/__test/desktop/fail", {{"name", desk.name}});

  // The desktop program refuses what does not fit its table.
  auto graphicsOff = desk.run({"stop"});
  ASSERT_EQ(graphicsOff.code, 0) << graphicsOff.err;
  auto off = desk.run({"click", "1", "1"});
  EXPECT_EQ(off.code, 1);
  EXPECT_EQ(off.err.rfind("velmorane: desktop: graphics are stopped", 0), 0u) << off.err;

  e2e::change(desk.name, {{"state", "paused"}});
  // Counted after the pause and before the command, so the comparison below shows that the refusal
  // came without reaching the desktop program.
  size_t sent = desktopRequests(desk.name).size();
  auto stopped = desk.run({"move", "1", "1"});
  EXPECT_EQ(stopped.code, 1);
  EXPECT_EQ(stopped.err, "velmorane: " + desk.name + " is stopped; run velmorane start " + desk.name + " first\n");
  EXPECT_EQ(desktopRequests(desk.name).size(), sent);

  auto missing = velmorane({"desktop", "no-such-desk", "stop"}, desk.env);
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "velmorane: no computer named \"no-such-desk\"; see `velmorane ls`\n");
}

TEST(Desktop, HelpAndTheAgentGuide) {
  e2e::Env env = e2e::baseEnv();
  auto help = velmorane({"desktop", "help"}, env);
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out.rfind("velmorane desktop <name> [open|url]          open or print the hosted viewer\n", 0), 0u);
  auto helpJSON = velmorane({"desktop", "--help", "--json"}, env);
  EXPECT_EQ(json::parse(helpJSON.out).at("usage"), help.out);
  auto boxHelp = velmorane({"desktop", "box", "help"}, env);
  // After a computer's name, help is no subcommand: the same text comes as a usage error on
  // standard error, with exit code 2.
  EXPECT_EQ(boxHelp.code, 2);
  EXPECT_EQ(boxHelp.err, "velmorane: usage: " + help.out);

  std::string guide = e2e::slurp(VELMORANE_SOURCE_DIR "/docs/agent-guide");
  auto plain = velmorane({"agents"}, env);
  EXPECT_EQ(plain.code, 0);
  // Compared byte for byte with the file in the source tree, so the guide the program prints has
  // to change together with docs/agent-guide.
  EXPECT_EQ(plain.out, guide);
  auto asJSON = velmorane({"agents", "--json"}, env);
  EXPECT_EQ(asJSON.code, 0);
  json j = json::parse(asJSON.out);
  EXPECT_EQ(j.at("guide"), guide);
  EXPECT_EQ(j.at("schema_version"), 1);
  EXPECT_EQ(j.at("viewer").get<std::string>().rfind("http", 0), 0u);
  // Guide, schema_version and viewer, and no more: a new key in the document has to be added here
  // too.
  EXPECT_EQ(j.size(), 3u);
  auto extra = velmorane({"agents", "now"}, env);
  EXPECT_EQ(extra.code, 2);
  EXPECT_EQ(extra.err, "velmorane: usage: velmorane agents [--json]\n");
}

}  // namespace
