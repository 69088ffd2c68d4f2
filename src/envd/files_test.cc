/*
 * Checks how remote paths are parsed and quoted, and how downloads and uploads behave when they
 * succeed, break off or meet an awkward target. The fixture runs an HTTP server on loopback whose
 * handlers answer from a map and record what arrives, and an environment variable sends the code
 * under test there. A test fills the map or sets the refusal flag, makes the transfer, then
 * compares the error text, the directory listing and the recorded request. The server's threads
 * and the test share this state, so the handlers lock a mutex around what they record.
 */
#include "envd/files.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "cmdkit/options.h"
#include "core/scoped_env.h"
#include "harness.h"
#include "local_files.h"
#include "net/test_server.h"

namespace envd {
namespace {

using e2e::listDir;
using e2e::slurp;
using e2e::spill;
using core::testing::ScopedEnv;

TEST(Files, URLEscapesThePathAsAQueryValue) {
  ScopedEnv url("VELMORANE_SANDBOX_URL", "http://127.0.0.1:9/");
  // The base already ends in a slash and gets "/files" appended as it is, hence the double slash.
  // A space becomes "+", so a literal "+" has to become "%2B" to stay distinct.
  EXPECT_EQ(filesURL("/tmp/a b/it's;$(rm -rf ~)&x=1+2%.txt"),
            "http://127.0.0.1:9//files?path=%2Ftmp%2Fa+b%2Fit%27s%3B%24%28rm+-rf+~%29%26x%3D1%2B2%25.txt&username=user");
  EXPECT_EQ(filesURL(""), "http://127.0.0.1:9//files?path=&username=user");
}

TEST(Files, SplitRemote) {
  struct Case {
    const char* arg;
    bool remote;
    const char* name;
    const char* path;
  } cases[] = {
      {"box:/workspace/", true, "box", "/workspace/"},
      {"box:", true, "box", ""},
      {":report.txt", true, "", "report.txt"},
      {"box:a:b", true, "box", "a:b"},
      {"./a:b", false, "", "./a:b"},
      {"dir\\x:y", false, "", "dir\\x:y"},
      {"C:\\Users\\me", false, "", "C:\\Users\\me"},
      {"a:b", false, "", "a:b"},
      {"notes.txt", false, "", "notes.txt"},
  };
  // The first colon splits, so "box:a:b" gives the path "a:b". A slash or backslash before the
  // colon makes the argument local, and so does a single letter, as in a drive name. An empty name
  // before the colon still counts as remote.
  for (const auto& c : cases) {
    RemoteArg r = splitRemote(c.arg);
    EXPECT_EQ(r.remote, c.remote) << c.arg;
    EXPECT_EQ(r.name, c.name) << c.arg;
    EXPECT_EQ(r.path, c.path) << c.arg;
  }
}

// Runs the parts of a large upload through bash, as the computer would:
// names that look like options must still be taken for files.
TEST(Files, TheJoinCommandTakesEveryNameForAFile) {
  std::string dir = e2e::tempDir("join");
  spill(dir + "/-odd.bin.vl-part-0", "first,");
  spill(dir + "/-odd.bin.vl-part-1", "second");
  std::string line = joinCommand({"-odd.bin.vl-part-0", "-odd.bin.vl-part-1"}, "-odd.bin");
  // The line is quoted twice over: the shell that system() starts strips one layer and hands bash
  // the whole command as a single argument. The cd comes first because the names are relative and
  // begin with a dash.
  EXPECT_EQ(std::system(("cd " + cmdkit::shellQuote(dir) + " && bash -c " + cmdkit::shellQuote(line) + " 2>&1").c_str()), 0)
      << line;
  EXPECT_EQ(slurp(dir + "/-odd.bin"), "first,second");
  EXPECT_EQ(listDir(dir), (std::vector<std::string>{"-odd.bin"})) << "the parts are removed";
  // Quotes keep the space inside one name, and "&&" means the parts are removed only after cat has
  // succeeded, so a failed join does not lose them.
  EXPECT_EQ(joinCommand({"/w/a b.vl-part-0", "/w/a b.vl-part-1"}, "/w/a b"),
            "cat '/w/a b.vl-part-0' '/w/a b.vl-part-1' > '/w/a b' && rm '/w/a b.vl-part-0' '/w/a b.vl-part-1'");
}

// The agent's file endpoint on loopback: GET answers from files, POST
// records what arrived.
class FilesTest : public ::testing::Test {
 protected:
  struct Upload {
    std::string query, contentType, fileName, partType, content;
    net::Headers headers;
  };

  void SetUp() override {
    srv.server().Get("/files", [this](const httplib::Request& r, httplib::Response& w) {
      std::string path = r.get_param_value("path");
      {
        // Handlers run on the server's own threads. Each GET overwrites the headers, so a test
        // sees those of the latest one.
        std::lock_guard<std::mutex> l(mu);
        getHeaders.assign(r.headers.begin(), r.headers.end());
      }
      if (path == "/cut") {
        // Promises more than it sends, then hangs up.
        w.set_content_provider(1000, "application/octet-stream", [](size_t, size_t, httplib::DataSink& sink) {
          // Returning false after 7 of the promised 1000 bytes makes the server drop the
          // connection.
          sink.write("partial", 7);
          return false;
        });
      } else if (files.count(path)) {
        w.set_content(files[path], "application/octet-stream");
      } else {
        w.status = 404;
        // The padding makes the body longer than an error message quotes, so a test can see where
        // it is cut.
        w.set_content("file not found: " + path + std::string(1000, '!'), "text/plain");
      }
    });
    srv.server().Post("/files", [this](const httplib::Request& r, httplib::Response& w) {
      Upload u;
      u.query = r.get_param_value("path") + "|" + r.get_param_value("username");
      u.contentType = r.get_header_value("Content-Type");
      u.headers.assign(r.headers.begin(), r.headers.end());
      // Without a complete file part the file fields stay empty, which is what UploadErrors looks
      // for.
      if (r.has_file("file")) {
        auto f = r.get_file_value("file");
        u.fileName = f.filename;
        u.partType = f.content_type;
        u.content = f.content;
      }
      std::lock_guard<std::mutex> l(mu);
      // Recorded before the refusal is decided, so a refused upload appears in the list too.
      uploads.push_back(u);
      if (refuse) {
        w.status = 507;
        w.set_content("disk full", "text/plain");
      } else {
        w.set_content("[]", "application/json");
      }
    });
    // The address is known only once the server has started, so the variable is set after this.
    std::string base = srv.start();
    ASSERT_FALSE(base.empty());
    env = std::make_unique<ScopedEnv>("VELMORANE_SANDBOX_URL", base);
    computer.ID = "sbx-1";
    computer.Token = "agent-token";
    dir = e2e::tempDir("files");
  }

  bool hasHeader(const net::Headers& h, const std::string& name, const std::string& value) {
    // Compares the name exactly, letter case included, although HTTP itself ignores case in header
    // names.
    return std::find(h.begin(), h.end(), std::make_pair(name, value)) != h.end();
  }

  net::testing::LoopbackServer srv;
  std::unique_ptr<ScopedEnv> env;
  std::mutex mu;
  std::map<std::string, std::string> files;
  net::Headers getHeaders;
  std::vector<Upload> uploads;
  bool refuse = false;
  api::Computer computer;
  std::string dir;
};

TEST_F(FilesTest, DownloadsOntoAPathOrIntoADirectory) {
  // The explicit length of 9 keeps the NUL in the middle; built from the bare literal, the string
  // would end after "line".
  files["/tmp/a.log"] = std::string("line\0two\n", 9);
  std::vector<uint64_t> seen;
  ASSERT_FALSE(download(computer, "/tmp/a.log", dir + "/out.log", [&](uint64_t d, uint64_t) { seen.push_back(d); }));
  EXPECT_EQ(slurp(dir + "/out.log"), files["/tmp/a.log"]);
  // Progress is a running total, so the last report equals the file's size.
  EXPECT_EQ(seen.back(), 9u);
  // Given a directory, the download takes its file name from the end of the remote path.
  ASSERT_FALSE(download(computer, "/tmp/a.log", dir));
  EXPECT_EQ(slurp(dir + "/a.log"), files["/tmp/a.log"]);
  EXPECT_EQ(listDir(dir), (std::vector<std::string>{"a.log", "out.log"})) << "no temporary file left";
  EXPECT_TRUE(hasHeader(getHeaders, "E2b-Sandbox-Id", "sbx-1"));
  EXPECT_TRUE(hasHeader(getHeaders, "X-Access-Token", "agent-token"));
  EXPECT_TRUE(hasHeader(getHeaders, "Authorization", "Basic dXNlcjo="));

  // Replacing a file keeps its mode; a device is written in place.
  chmod((dir + "/out.log").c_str(), 0640);
  files["/tmp/a.log"] = "new";
  ASSERT_FALSE(download(computer, "/tmp/a.log", dir + "/out.log"));
  struct stat st {};
  stat((dir + "/out.log").c_str(), &st);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(slurp(dir + "/out.log"), "new");
  ASSERT_FALSE(download(computer, "/tmp/a.log", "/dev/null"));
}

TEST_F(FilesTest, AFailedDownloadLeavesNothingThatLooksComplete) {
  core::Error err = download(computer, "/no such", dir + "/x");
  // The quoted body stops at 512 bytes: "file not found: " is 16, the path 8, and 488 of the 1000
  // exclamation marks fill the rest.
  EXPECT_EQ(err.message(), "download /no such: 404 Not Found file not found: /no such" + std::string(488, '!'));
  EXPECT_TRUE(listDir(dir).empty()) << "nothing created for a refusal";

  spill(dir + "/kept", "the old, whole file");
  err = download(computer, "/cut", dir + "/kept");
  EXPECT_TRUE(err) << "a body that ends early is an error";
  // The old contents survive, so the target must not be truncated or overwritten before the whole
  // body has arrived.
  EXPECT_EQ(slurp(dir + "/kept"), "the old, whole file");
  err = download(computer, "/cut", dir + "/fresh");
  EXPECT_TRUE(err);
  // Neither "fresh" nor a temporary file may remain after the broken transfer.
  EXPECT_EQ(listDir(dir), (std::vector<std::string>{"kept"}));
}

// The target sets the pace: a pipe read a little at a time gets every byte
// in order, and a target that stops taking bytes part way fails the
// download with its error, leaving nothing behind.
TEST_F(FilesTest, ASlowOrFailingTargetGetsEveryByteOrAnError) {
  std::string big(8 << 20, '\0');
  // The second term shifts the pattern every 4093 bytes, so blocks that are swapped or repeated
  // show up. Byte 0 is 0 and byte 4096 is 1, where i * 7 alone would give 0 for both.
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 7 + i / 4093);
  files["/big"] = big;

  const std::string pipe = dir + "/pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  std::string drained;
  // Opening a pipe for reading blocks until a writer opens it, so the reader needs its own thread
  // while the download runs here.
  std::thread reader([&] {
    int fd = open(pipe.c_str(), O_RDONLY);
    char buf[1000];
    // read() returns 0 once the writer has closed its end, which ends the loop.
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) drained.append(buf, static_cast<size_t>(n));
    close(fd);
  });
  core::Error err = download(computer, "/big", pipe);
  // The thread appends to drained, so it must finish before the string is compared.
  reader.join();
  EXPECT_FALSE(err) << err.message();
  // Compared as a bool so that a failure prints two sizes and not 8 MiB of bytes.
  EXPECT_TRUE(drained == big) << drained.size() << " bytes of " << big.size();

  // A file that may not grow past 3 MiB, as on a full disk.
  rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit low = before;
  // Only the soft limit drops, so it can be raised again without privileges. At 3145729 bytes it
  // lies one past a round size, so a write in even blocks can come back short before the next one
  // fails.
  low.rlim_cur = (3 << 20) + 1;
  // By default this signal kills the process. Ignored, it lets write() fail with EFBIG, the "File
  // too large" expected below.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
  err = download(computer, "/big", dir + "/fresh");
  // The limit covers the whole process, so it is restored before the checks.
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(err.message(), "write " + dir + "/fresh: File too large");
  EXPECT_EQ(listDir(dir), (std::vector<std::string>{"pipe"})) << "the partial download is removed";
}

// Runs f on a thread of its own that, when it is root's, has no power to
// override file permissions (capabilities are per thread): the permission
// bits then count as they do for anyone else.
template <class F>
void withoutOverride(F f) {
  std::thread([&] {
    if (geteuid() == 0) {
      // A pid of 0 means the calling thread.
      __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
      // Version 3 splits the 64 capability bits over two 32-bit elements; the three cleared below
      // all lie in the first.
      __user_cap_data_struct caps[2] = {};
      // A failed assertion returns from this lambda, so f does not run with its powers intact.
      ASSERT_EQ(syscall(SYS_capget, &head, caps), 0);
      caps[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
      ASSERT_EQ(syscall(SYS_capset, &head, caps), 0);
    }
    f();
  }).join();
}

// Replacing a file must not do what writing to it could not: a file this
// user can't write stays as it is; other hard links and the owner stay.
TEST_F(FilesTest, AnExistingTargetKeepsItsPermissionsLinksAndOwner) {
  files["/src"] = "the new bytes";
  const std::string target = dir + "/target";

  spill(target, "read-only");
  chmod(target.c_str(), 0444);
  core::Error err;
  withoutOverride([&] { err = download(computer, "/src", target); });
  EXPECT_EQ(err.message(), "open " + target + ": Permission denied");
  EXPECT_EQ(slurp(target), "read-only");
  EXPECT_EQ(listDir(dir), (std::vector<std::string>{"target"}));
  unlink(target.c_str());

  // At 40 bytes against 13, an overwrite that forgot to truncate would leave a tail of the old
  // text.
  spill(target, "linked, and longer than what replaces it");
  chmod(target.c_str(), 0640);
  ASSERT_EQ(link(target.c_str(), (dir + "/other-name").c_str()), 0);
  struct stat before {}, after {};
  stat(target.c_str(), &before);
  ASSERT_FALSE(download(computer, "/src", target));
  stat(target.c_str(), &after);
  // Renaming a new file over the target would change the inode and leave the other name with the
  // old bytes.
  EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, written into";
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(after.st_mode & 0777, 0640u);
  EXPECT_EQ(slurp(dir + "/other-name"), "the new bytes");
  EXPECT_EQ(slurp(target), "the new bytes");
  EXPECT_EQ(listDir(dir), (std::vector<std::string>{"other-name", "target"}));

  if (geteuid() != 0) return;  // only root can give a file away
  spill(dir + "/theirs", "someone else's");
  // Open to everyone, so that writing to it is allowed whoever owns it; what is tested is that the
  // owner stays.
  chmod((dir + "/theirs").c_str(), 0666);
  ASSERT_EQ(chown((dir + "/theirs").c_str(), 4242, 4242), 0);
  ASSERT_FALSE(download(computer, "/src", dir + "/theirs"));
  stat((dir + "/theirs").c_str(), &after);
  EXPECT_EQ(after.st_uid, 4242u);
  EXPECT_EQ(after.st_gid, 4242u);
  EXPECT_EQ(slurp(dir + "/theirs"), "the new bytes");
}

TEST_F(FilesTest, UploadsOneMultipartPostUnderTheLocalName) {
  std::string data = "quarterly numbers\n";
  // The NULs bring the file to 300018 bytes and would expose any handling of it as a C string.
  data += std::string(300'000, '\0');
  spill(dir + "/my notes.txt", data);
  uint64_t last = 0;
  ASSERT_FALSE(upload(computer, dir + "/my notes.txt", "/workspace/", [&](uint64_t d, uint64_t t) {
    last = d;
    // The total is the file's own size, without the multipart framing around it.
    EXPECT_EQ(t, data.size());
  }));
  // With no remote path the local name alone is sent, while a path ending in a slash gets the name
  // appended.
  ASSERT_FALSE(upload(computer, dir + "/my notes.txt", ""));
  ASSERT_EQ(uploads.size(), 2u);
  const Upload& u = uploads[0];
  EXPECT_EQ(u.query, "/workspace/my notes.txt|user");
  EXPECT_EQ(uploads[1].query, "my notes.txt|user");
  EXPECT_EQ(u.fileName, "my notes.txt");
  EXPECT_EQ(u.partType, "application/octet-stream");
  EXPECT_TRUE(u.content == data) << u.content.size();
  EXPECT_EQ(last, data.size());
  // rfind with position 0 tests for a prefix, since the boundary after it varies.
  EXPECT_EQ(u.contentType.rfind("multipart/form-data; boundary=", 0), 0u) << u.contentType;
  EXPECT_NE(u.contentType, uploads[1].contentType) << "a fresh boundary for every request";
  EXPECT_TRUE(hasHeader(u.headers, "E2b-Sandbox-Port", "49983"));
  EXPECT_TRUE(hasHeader(u.headers, "Keepalive-Ping-Interval", "50"));
}

TEST_F(FilesTest, UploadErrors) {
  spill(dir + "/a.txt", "x");
  refuse = true;
  EXPECT_EQ(upload(computer, dir + "/a.txt", "b.txt").message(), "upload " + dir + "/a.txt: 507 Insufficient Storage disk full");
  refuse = false;
  EXPECT_EQ(upload(computer, dir + "/none", "b.txt").message(), "open " + dir + "/none: No such file or directory");

  // A source that can't be read fails the request instead of ending it short.
  uploads.clear();
  // Opening a directory for reading succeeds and the first read fails, so the error arises once
  // the request is being sent.
  core::Error err = upload(computer, dir, "b.txt");
  EXPECT_EQ(err.message(), "read " + dir + ": Is a directory");
  // The client may have given up while a handler is still running, so the list is read under the
  // lock.
  std::lock_guard<std::mutex> l(mu);
  for (const auto& u : uploads) EXPECT_EQ(u.fileName, "") << "the server took a short body for a file";
}

}  // namespace
}  // namespace envd
