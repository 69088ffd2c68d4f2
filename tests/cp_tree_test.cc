// velmorane cp -r against the local service: a tree with nested folders,
// modes, links, an empty folder and names the shell must not read goes up
// and comes back entry for entry; members that would land outside the
// target are refused in both directions.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "../src/tree/snapshot_test.h"
#include "fixtures.h"
#include "harness.h"

namespace {

namespace fs = std::filesystem;
using e2e::velmorane;
using nlohmann::json;
using tree::testing::snapshot;

// Members are initialised in the order they stand: the account first, then the name, since record
// passes both to create. Moving record above either would use it before it is built.
struct Box {
  e2e::Account account = e2e::signedIn();
  std::string name = "tree-" + e2e::randomHex(6);
  json record = e2e::create(account, name);
  e2e::Env env = e2e::envWith(account.state);
};

// The stream is a temporary, so the file is written and closed by the end of its statement, before
// the mode is set. Setting the mode separately makes it exact whatever the umask. The parent
// folder must exist, because ofstream makes none.
void put(const std::string& path, const std::string& bytes, fs::perms mode) {
  std::ofstream(path, std::ios::binary) << bytes;
  fs::permissions(path, mode);
}

// A project as people have them.
std::string makeProject(const std::string& parent) {
  std::string top = parent + "/my project";
  fs::create_directories(top + "/src/app");
  fs::create_directories(top + "/it's \"quoted\"");
  // Nothing lies in this folder, so it arrives only if the copy carries folders themselves and not
  // just the paths of files.
  fs::create_directories(top + "/empty dir");
  fs::create_directories(top + "/private");
  put(top + "/src/app/main.py", "print('hi')\n", fs::perms(0644));
  put(top + "/run me.sh", "#!/bin/sh\necho run\n", fs::perms(0755));
  // If a shell read this name unquoted, it would run touch and leave a file called pwned, which
  // the round-trip test looks for.
  put(top + "/it's \"quoted\"/$(touch pwned) `x`.txt", std::string(300000, 'q'), fs::perms(0600));
  put(top + "/private/key", "secret", fs::perms(0600));
  fs::permissions(top + "/private", fs::perms(0700));
  fs::create_symlink("src/app", top + "/latest");
  // A link's target counts from the folder holding the link: private/code leads to src beside
  // private. It climbs with .. yet stays in the tree, so it must be copied, unlike the links in
  // the refusal test.
  fs::create_symlink("../src", top + "/private/code");
  return top;
}

TEST(CpTree, ATreeGoesUpAndComesBackEntryForEntry) {
  Box box;
  std::string local = e2e::tempDir("tree-local");
  auto [remote, remoteHere] = e2e::remoteDir(box.name, "tree-remote");
  std::string project = makeProject(local);
  auto want = snapshot(project);

  // Into an existing directory: the copy takes the source's name.
  auto up = velmorane({"cp", "-r", project, box.name + ":" + remote}, box.env);
  ASSERT_EQ(up.code, 0) << up.err;
  EXPECT_EQ(up.err, "") << "nothing but errors on a pipe";
  EXPECT_EQ(snapshot(remoteHere + "/my project"), want);

  // Onto a new path: the copy is that path.
  std::string back = local + "/back";
  auto down = velmorane({"cp", "-r", box.name + ":" + remote + "/my project", back}, box.env);
  ASSERT_EQ(down.code, 0) << down.err;
  EXPECT_EQ(down.err, "");
  EXPECT_EQ(snapshot(back), want);
  EXPECT_EQ(fs::status(back).permissions(), fs::status(project).permissions());

  // And into an existing one again, on the way down.
  auto into = velmorane({"cp", "-R", box.name + ":" + remote + "/my project/", back}, box.env);
  ASSERT_EQ(into.code, 0) << into.err;
  // This copy adds a folder inside back, so the comparison of back itself has to come before it.
  EXPECT_EQ(snapshot(back + "/my project"), want);
  EXPECT_FALSE(fs::exists(local + "/pwned") || fs::exists(remoteHere + "/pwned") || fs::exists("pwned"));
}

TEST(CpTree, AFileGivenWithRCopiesAsAFile) {
  Box box;
  std::string local = e2e::tempDir("tree-file");
  std::string remote = e2e::remoteDir(box.name, "tree-file-remote").there;
  put(local + "/notes.txt", "just a file\n", fs::perms(0644));
  auto up = velmorane({"cp", "-r", local + "/notes.txt", box.name + ":" + remote + "/"}, box.env);
  ASSERT_EQ(up.code, 0) << up.err;
  auto down = velmorane({"cp", "-r", box.name + ":" + remote + "/notes.txt", local + "/again.txt"}, box.env);
  ASSERT_EQ(down.code, 0) << down.err;
  // A snapshot entry reads as kind, octal mode and then the bytes, keyed by the path below the
  // folder given.
  EXPECT_EQ(snapshot(local)["again.txt"], "file 0644 just a file\n");
}

// A leading ~/ is the computer's home, for a tree as for a single file;
// never a folder named "~".
TEST(CpTree, ALeadingTildeIsTheHomeBothWays) {
  Box box;
  std::string local = e2e::tempDir("tree-tilde");
  std::string home = e2e::homeOf(box.name);
  std::string leaf = "tilde-" + e2e::randomHex(4);
  std::string project = makeProject(local);
  auto want = snapshot(project);

  auto up = velmorane({"cp", "-r", project, box.name + ":~/" + leaf}, box.env);
  ASSERT_EQ(up.code, 0) << up.err;
  // Compared before again.sh is added below, since one more entry would make the snapshots differ.
  EXPECT_EQ(snapshot(home + "/" + leaf), want);
  auto file = velmorane({"cp", project + "/run me.sh", box.name + ":~/" + leaf + "/again.sh"}, box.env);
  ASSERT_EQ(file.code, 0) << file.err;
  EXPECT_TRUE(fs::exists(home + "/" + leaf + "/again.sh"));
  EXPECT_FALSE(fs::exists(home + "/~"));

  auto down = velmorane({"cp", "-r", box.name + ":~/" + leaf, local + "/back"}, box.env);
  ASSERT_EQ(down.code, 0) << down.err;
  // Only the end of the entry is compared, which leaves the mode of the singly copied file out of
  // the check.
  EXPECT_TRUE(snapshot(local + "/back")["again.sh"].ends_with("#!/bin/sh\necho run\n"));
}

TEST(CpTree, LinksThatLeadOutAreRefusedBothWays) {
  Box box;
  std::string local = e2e::tempDir("tree-out");
  auto [remote, remoteHere] = e2e::remoteDir(box.name, "tree-out-remote");
  // Both sides get the same tree, so one set of expectations serves the upload and the download.
  for (const std::string& side : {local, remoteHere}) {
    fs::create_directories(side + "/tree/a");
    put(side + "/tree/a/kept.txt", "kept", fs::perms(0644));
    fs::create_symlink("/etc", side + "/tree/etc");
    // From tree/a, the first .. is tree and the second is side, so this leads to side/outside,
    // just above the tree. The target needn't exist for the link to be made.
    fs::create_symlink("../../outside", side + "/tree/a/up");
  }

  auto up = velmorane({"cp", "-r", local + "/tree", box.name + ":" + remote + "/up"}, box.env);
  // A refused link makes the exit code 1, but the other entries are still copied, so the test goes
  // on to look at them.
  EXPECT_EQ(up.code, 1);
  auto down = velmorane({"cp", "-r", box.name + ":" + remote + "/tree", local + "/down"}, box.env);
  EXPECT_EQ(down.code, 1);
  for (const auto& [run, copy] : {std::pair{up, remoteHere + "/up"}, std::pair{down, local + "/down"}}) {
    SCOPED_TRACE(copy);
    EXPECT_NE(run.err.find("2 entries were not copied"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("etc: symbolic link points out of the tree"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("a/up: symbolic link points out of the tree"), std::string::npos) << run.err;
    auto got = snapshot(copy);
    EXPECT_EQ(got["a/kept.txt"], "file 0644 kept");
    // count is used because indexing a missing name would add it; a sum of 0 means neither link
    // arrived.
    EXPECT_EQ(got.count("etc") + got.count("a/up"), 0u);
  }
}

}  // namespace
