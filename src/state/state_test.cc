/*
 * Runs the state file's load, save and merge against a real directory under /tmp. The fixture
 * points VELMORANE_CONFIG_DIR at a fresh path for each test, so statePath, loadState and save all
 * work there. The tests compare the exact bytes and modes written, feed in files that must be
 * refused, and play several processes, first as separate State values and then as forked children.
 */
#include "state/state.h"

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace state {
namespace {

using namespace std::chrono;

class StateFile : public ::testing::Test {
 protected:
  // The directory in dir_ and its parent "cfg" are only named here, not created, so a first save
  // has to make both levels itself.
  void SetUp() override {
    char tmpl[] = "/tmp/vm-state-XXXXXX";
    root_ = mkdtemp(tmpl);
    dir_ = root_ + "/cfg/velmorane";
    setenv("VELMORANE_CONFIG_DIR", dir_.c_str(), 1);
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override { std::system(("rm -rf " + root_).c_str()); }

  std::string read() {
    std::ifstream in(statePath());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Errors from mkdir are ignored because the directories may be there from an earlier call. Mode
  // 0700 lets the file pass the privacy check in loadState.
  void write(const std::string& text) {
    ::mkdir((root_ + "/cfg").c_str(), 0700);
    ::mkdir(dir_.c_str(), 0700);
    std::ofstream(statePath()) << text;
  }
  // Temporary files of an atomic write are recognised by the prefix ".state-"; a finished or
  // failed save should leave none. A missing directory counts as no leftovers.
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir_.c_str())) {
      while (dirent* e = readdir(d))
        if (std::string(e->d_name).rfind(".state-", 0) == 0) out.push_back(e->d_name);
      closedir(d);
    }
    return out;
  }
  // The expiry is a fixed base plus secs, so tests can order tokens by age: token("new", 100)
  // expires 100 seconds after token("old", 0).
  static Token token(const char* access, int secs) {
    Token t;
    t.AccessToken = access;
    t.RefreshToken = "r";
    t.Expiry = system_clock::time_point(seconds(1800000000 + secs));
    return t;
  }

  std::string root_, dir_;
};

TEST_F(StateFile, FirstSaveCreatesPrivateDirAndExactFormat) {
  auto empty = loadState();
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->signedOut());

  State s;
  s.Token = token("a<b", 0);
  s.Token->ExpiresIn = 3600;
  s.AnonKey = "anon";
  s.Known.emplace();
  (*s.Known)["zeta"] = {"id-z", "tok-z", ""};
  (*s.Known)["alpha"] = {"id-a", "tok-a", "traf"};
  // An Error is true when something failed, so ASSERT_FALSE on a save means that it succeeded.
  ASSERT_FALSE(s.save());
  EXPECT_EQ(read(),
            "{\n"
            "  \"token\": {\n"
            "    \"access_token\": \"a\\u003cb\",\n"
            "    \"refresh_token\": \"r\",\n"
            "    \"expires_in\": 3600,\n"
            "    \"expiry\": \"2027-01-15T08:00:00Z\"\n"
            "  },\n"
            "  \"anon_key\": \"anon\",\n"
            "  \"last\": \"\",\n"
            "  \"known\": {\n"
            "    \"alpha\": {\n"
            "      \"id\": \"id-a\",\n"
            "      \"token\": \"tok-a\",\n"
            "      \"traffic\": \"traf\"\n"
            "    },\n"
            "    \"zeta\": {\n"
            "      \"id\": \"id-z\",\n"
            "      \"token\": \"tok-z\"\n"
            "    }\n"
            "  }\n"
            "}");
  // The file holds tokens, so both modes are checked exactly: 0700 for the directory and 0600 for
  // the file.
  struct stat st;
  ASSERT_EQ(stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(statePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(leftovers().empty());

  // An empty map in memory does not mean that the connections were deleted. Only names passed to
  // forget stay out of the merge, so "alpha" and "zeta" both come back.
  State bare;
  bare.Known.emplace();
  ASSERT_FALSE(bare.save());
  auto again = loadState();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->Known->size(), 2u) << "the merge keeps what the file remembered";
}

TEST_F(StateFile, LoadMatchesKeysCaseInsensitivelyAndIgnoresUnknown) {
  write(R"({"TOKEN":{"Access_Token":"x","expiry":"2030-01-01T00:00:00.25+01:00"},"Team_ID":"t","last":"box","extra":[1],"Welcomed":true})");
  auto s = loadState();
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(s->Token->AccessToken, "x");
  EXPECT_EQ(s->TeamID, "t");
  EXPECT_EQ(s->Last, "box");
  EXPECT_TRUE(s->Welcomed);
  // Saving writes the known fields alone, so "extra" disappears. The expiry is turned into UTC
  // with its fraction kept: 00:00:00.25 at +01:00 is 23:00:00.25Z on the day before.
  ASSERT_FALSE(s->save());
  EXPECT_EQ(read().find("extra"), std::string::npos);
  EXPECT_NE(read().find("\"expiry\": \"2029-12-31T23:00:00.25Z\""), std::string::npos);
}

TEST_F(StateFile, UnreadableFileFailsAndIsKept) {
  // Three ways to fail: no content, text that is not JSON, and valid JSON whose "last" is a number
  // where a string is expected.
  for (const char* bad : {"", "not json", "{\"last\": 3}"}) {
    write(bad);
    auto s = loadState();
    EXPECT_FALSE(s.ok()) << "content: " << bad;
    EXPECT_EQ(read(), bad);
  }
}

// Another local user who could change the directory or the file could
// point this user's commands at their own computers.
TEST_F(StateFile, RefusesADirectoryOrFileOthersCanChange) {
  struct Case {
    mode_t dir, file;
    const char* says;  // empty: accepted
  } cases[] = {
      {0700, 0600, ""},
      {0755, 0644, ""},  // readable by others is theirs to decide
      {0777, 0600, "chmod go-w"},
      {0770, 0600, "chmod go-w"},
      {0700, 0666, "chmod go-w"},
      {0700, 0620, "chmod go-w"},
  };
  // Each case rewrites the file before setting the modes, so a save accepted in an earlier case
  // can't affect the comparison with "mine" below.
  for (const Case& c : cases) {
    write(R"({"last": "mine"})");
    ASSERT_EQ(chmod(dir_.c_str(), c.dir), 0);
    ASSERT_EQ(chmod(statePath().c_str(), c.file), 0);
    auto loaded = loadState();
    State s;
    s.Last = "theirs";
    core::Error saved = s.save();
    if (*c.says == 0) {
      EXPECT_TRUE(loaded.ok()) << loaded.error().message();
      EXPECT_FALSE(saved) << saved.message();
    } else {
      ASSERT_FALSE(loaded.ok()) << std::oct << c.dir << " " << c.file;
      EXPECT_NE(loaded.error().message().find(c.says), std::string::npos) << loaded.error().message();
      ASSERT_TRUE(saved);
      // Loading and saving must refuse for the same reason, since saveLocked makes the same check
      // before it writes.
      EXPECT_EQ(saved.message(), loaded.error().message());
      EXPECT_EQ(read(), R"({"last": "mine"})") << "nothing written into a place others can change";
    }
    ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
  }
  // A directory where nothing was saved yet is refused all the same.
  ASSERT_EQ(unlink(statePath().c_str()), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  EXPECT_FALSE(loadState().ok());

  // Root could read the directory whatever its mode, so a failure here can come only from the
  // check of who owns it.
  if (geteuid() != 0) return;  // only root can hand a directory to another user
  ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
  ASSERT_EQ(chown(dir_.c_str(), 65534, 65534), 0);
  auto loaded = loadState();
  ASSERT_FALSE(loaded.ok());
  EXPECT_NE(loaded.error().message().find("belongs to another user"), std::string::npos) << loaded.error().message();
}

TEST_F(StateFile, MergeKeepsNewerTokenAndOthersConnections) {
  State a;
  a.Token = token("new", 100);
  a.Known.emplace();
  (*a.Known)["x"] = {"id-x", "t", ""};
  ASSERT_FALSE(a.save());

  State b;  // started earlier, with an older token
  // This token expires 100 seconds before the one on disk, so the merge puts the newer one into b
  // as well as into the file. The connection "x", which b never knew, is kept too.
  b.Token = token("old", 0);
  b.Last = "y";
  ASSERT_FALSE(b.save());
  EXPECT_EQ(b.Token->AccessToken, "new") << "the merge updates memory too";
  auto disk = loadState();
  EXPECT_EQ(disk->Token->AccessToken, "new");
  EXPECT_EQ(disk->Known->count("x"), 1u);
  EXPECT_EQ(disk->Last, "y");

  State d;  // signed in just now, perhaps as someone else: its token stands
  // An expiry of 50 is earlier than the 100 on disk, so without signedInNow the merge would bring
  // the old account's token back.
  d.Token = token("other-account", 50);
  d.signedInNow = true;
  ASSERT_FALSE(d.save());
  EXPECT_EQ(loadState()->Token->AccessToken, "other-account");

  State c;  // never signed in, and deleted x in this run
  // With "x" in dropped, the merge adds nothing and Known stays unset, so the file is written
  // without a "known" member.
  c.forget("x");
  ASSERT_FALSE(c.save());
  disk = loadState();
  EXPECT_FALSE(disk->Token) << "a state without a token stays without one";
  EXPECT_FALSE(disk->Known) << "a forgotten connection is not brought back";
}

TEST_F(StateFile, FailedReplaceLeavesOldFileAndNoTemporary) {
  State s;
  s.Last = "keep";
  ASSERT_FALSE(s.save());
  // A directory where the lock file goes makes nothing fail; a directory
  // in place of the temporary file's target does: rename onto it fails.
  std::string path = statePath();
  // The good file is moved aside and a directory takes its name. Loading then fails, which skips
  // the merge, and the save gets as far as the replacement before it fails.
  ASSERT_EQ(rename(path.c_str(), (path + ".bak").c_str()), 0);
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  State t;
  t.Last = "lost";
  EXPECT_TRUE(t.save());
  EXPECT_TRUE(leftovers().empty());
  rmdir(path.c_str());
  ASSERT_EQ(rename((path + ".bak").c_str(), path.c_str()), 0);
  EXPECT_EQ(loadState()->Last, "keep");
}

TEST_F(StateFile, ConcurrentSaversLoseNothing) {
  constexpr int n = 24;
  std::vector<pid_t> kids;
  // Each child loads without the lock, so many start from a file that lacks the others' entries.
  // Only the merge under the lock can bring all 24 names together.
  for (int i = 0; i < n; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto s = loadState();
      if (!s.ok()) _exit(2);
      std::string name = "c" + std::to_string(i);
      if (!s->Known) s->Known.emplace();
      (*s->Known)[name] = {"id-" + name, "tok", ""};
      s->Last = name;
      // _exit ends the child without the fixture's TearDown, which would delete the directory that
      // the other children still use. Status 1 means a failed save, 2 a failed load.
      _exit(s->save() ? 1 : 0);
    }
    kids.push_back(pid);
  }
  for (pid_t k : kids) {
    int status = 0;
    waitpid(k, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto s = loadState();
  ASSERT_TRUE(s.ok()) << s.error().message();
  ASSERT_TRUE(s->Known);
  EXPECT_EQ(s->Known->size(), static_cast<size_t>(n));
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace state
