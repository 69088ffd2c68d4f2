#include "computers/cp_tree.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tree/fixtures_test.h"

namespace computers {
namespace {

namespace fs = std::filesystem;

TEST(CpTree, TheCopyIsNamedAfterTheLastNameOfItsSource) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {{"/srv/app", "app"}, {"/srv/app/", "app"}, {"app/./", "app"}, {"a/b/..", "a"},
               {"", ""},            {"/", ""},           {".", ""},         {"..", ""},     {"a/../..", ""}};
  for (const auto& c : cases) EXPECT_EQ(treeName(c.path), c.name) << c.path;
}

using tree::testing::Scratch;

// Files of two bytes each, named as given.
std::string tarOf(const std::vector<std::string>& names) {
  std::vector<tree::testing::Member> members;
  for (const auto& n : names) members.emplace_back(n, AE_IFREG, "hi");
  return tree::testing::tarOf(members);
}

// Runs a command line as the computer's shell would, in dir, with input
// on its standard input; returns its exit code.
int runShell(const std::string& dir, const std::string& line, const std::string& input) {
  std::ofstream(dir + "/script") << line;
  std::ofstream(dir + "/input", std::ios::binary) << input;
  int status = std::system(("cd '" + dir + "' && bash script < input > /dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CpTree, TheUnpackingCommandPlacesTheTreeAsAFileCopyWouldAndKeepsItInside) {
  Scratch s;
  fs::create_directories(s.dir + "/home/existing");
  std::string tar = tarOf({"ok/file", "../escaped", "/" + s.dir.substr(1) + "/absolute", "ok/../../escaped2"});
  struct Case {
    std::string remote;
    std::string landsIn;  // relative to home
  } cases[] = {
      {"existing", "existing/my tree"},  // an existing directory: into it
      {"fresh", "fresh"},                // a new path: the copy itself
      {"made/", "made/my tree"},         // a trailing slash: into it, made
      {"", "my tree"},                   // the start directory
      {"-dash", "-dash"},                // not an option to mkdir, not "cd -"
      {"~/tilde", "tilde"},              // the home, as for a single file
      {"~/made2/", "made2/my tree"},
  };
  // Run from elsewhere, so that only the home can place a ~/ path there.
  fs::create_directories(s.dir + "/home/elsewhere");
  for (const auto& c : cases) {
    SCOPED_TRACE("remote \"" + c.remote + "\"");
    std::string dir = s.dir + "/home" + (c.remote.starts_with("~") ? "/elsewhere" : "");
    EXPECT_EQ(runShell(dir, "HOME='" + s.dir + "/home'\n" + unpackCommand(c.remote, "my tree"), tar), 2)
        << "tar reports what it skipped";
    EXPECT_TRUE(fs::exists(s.dir + "/home/" + c.landsIn + "/ok/file"));
  }
  for (const char* outside : {"escaped", "absolute", "escaped2", "home/escaped", "home/escaped2"})
    EXPECT_FALSE(fs::exists(s.dir + "/" + outside)) << outside;
}

TEST(CpTree, ThePackingCommandTellsAFileFromADirectory) {
  Scratch s;
  fs::create_directory(s.dir + "/dir");
  std::ofstream(s.dir + "/file") << "x";
  EXPECT_EQ(runShell(s.dir, packCommand("file"), ""), notDirectoryCode);
  EXPECT_EQ(runShell(s.dir, packCommand("dir"), ""), 0);
  EXPECT_EQ(runShell(s.dir, packCommand("missing"), ""), 1);
  fs::create_directory(s.dir + "/elsewhere");
  EXPECT_EQ(runShell(s.dir + "/elsewhere", "HOME='" + s.dir + "'\n" + packCommand("~/dir"), ""), 0) << "~/ is the home";
}

}  // namespace
}  // namespace computers
