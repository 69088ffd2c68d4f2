#include "computers/cp_tree.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tree/libarchive_lazy.h"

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

struct Scratch {
  std::string dir;
  Scratch() {
    char tmpl[] = "/tmp/cp-tree-test-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~Scratch() { fs::remove_all(dir); }
};

// A tar stream with members named as given, as a careless or hostile
// sender could make it.
std::string tarOf(const std::vector<std::string>& names) {
  const tree::Libarchive& lib = tree::libarchive();
  EXPECT_EQ(lib.error, "");
  std::string out;
  archive* a = lib.archive_write_new();
  lib.archive_write_set_format_gnutar(a);
  lib.archive_write_open(a, &out, nullptr,
                         [](archive*, void* o, const void* d, size_t n) -> la_ssize_t {
                           static_cast<std::string*>(o)->append(static_cast<const char*>(d), n);
                           return static_cast<la_ssize_t>(n);
                         },
                         nullptr);
  archive_entry* e = lib.archive_entry_new();
  for (const auto& name : names) {
    lib.archive_entry_clear(e);
    lib.archive_entry_set_pathname(e, name.c_str());
    lib.archive_entry_set_filetype(e, AE_IFREG);
    lib.archive_entry_set_perm(e, 0644);
    lib.archive_entry_set_size(e, 2);
    lib.archive_write_header(a, e);
    lib.archive_write_data(a, "hi", 2);
  }
  lib.archive_entry_free(e);
  lib.archive_write_close(a);
  lib.archive_write_free(a);
  return out;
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("remote \"" + c.remote + "\"");
    EXPECT_EQ(runShell(s.dir + "/home", unpackCommand(c.remote, "my tree"), tar), 2) << "tar reports what it skipped";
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
}

}  // namespace
}  // namespace computers
