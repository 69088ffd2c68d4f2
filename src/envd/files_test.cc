#include "envd/files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <mutex>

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
  for (const auto& c : cases) {
    RemoteArg r = splitRemote(c.arg);
    EXPECT_EQ(r.remote, c.remote) << c.arg;
    EXPECT_EQ(r.name, c.name) << c.arg;
    EXPECT_EQ(r.path, c.path) << c.arg;
  }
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
        std::lock_guard<std::mutex> l(mu);
        getHeaders.assign(r.headers.begin(), r.headers.end());
      }
      if (path == "/cut") {
        // Promises more than it sends, then hangs up.
        w.set_content_provider(1000, "application/octet-stream", [](size_t, size_t, httplib::DataSink& sink) {
          sink.write("partial", 7);
          return false;
        });
      } else if (files.count(path)) {
        w.set_content(files[path], "application/octet-stream");
      } else {
        w.status = 404;
        w.set_content("file not found: " + path + std::string(1000, '!'), "text/plain");
      }
    });
    srv.server().Post("/files", [this](const httplib::Request& r, httplib::Response& w) {
      Upload u;
      u.query = r.get_param_value("path") + "|" + r.get_param_value("username");
      u.contentType = r.get_header_value("Content-Type");
      u.headers.assign(r.headers.begin(), r.headers.end());
      if (r.has_file("file")) {
        auto f = r.get_file_value("file");
        u.fileName = f.filename;
        u.partType = f.content_type;
        u.content = f.content;
      }
      std::lock_guard<std::mutex> l(mu);
      uploads.push_back(u);
      if (refuse) {
        w.status = 507;
        w.set_content("disk full", "text/plain");
      } else {
        w.set_content("[]", "application/json");
      }
    });
    std::string base = srv.start();
    ASSERT_FALSE(base.empty());
    env = std::make_unique<ScopedEnv>("VELMORANE_SANDBOX_URL", base);
    computer.ID = "sbx-1";
    computer.Token = "agent-token";
    dir = e2e::tempDir("files");
  }

  bool hasHeader(const net::Headers& h, const std::string& name, const std::string& value) {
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
  files["/tmp/a.log"] = std::string("line\0two\n", 9);
  std::vector<uint64_t> seen;
  ASSERT_FALSE(download(computer, "/tmp/a.log", dir + "/out.log", [&](uint64_t d, uint64_t) { seen.push_back(d); }));
  EXPECT_EQ(slurp(dir + "/out.log"), files["/tmp/a.log"]);
  EXPECT_EQ(seen.back(), 9u);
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
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(slurp(dir + "/out.log"), "new");
  ASSERT_FALSE(download(computer, "/tmp/a.log", "/dev/null"));
}

TEST_F(FilesTest, AFailedDownloadLeavesNothingThatLooksComplete) {
  core::Error err = download(computer, "/no such", dir + "/x");
  EXPECT_EQ(err.message(), "download /no such: 404 Not Found file not found: /no such" + std::string(488, '!'));
  EXPECT_TRUE(listDir(dir).empty()) << "nothing created for a refusal";

  spill(dir + "/kept", "the old, whole file");
  err = download(computer, "/cut", dir + "/kept");
  EXPECT_TRUE(err) << "a body that ends early is an error";
  EXPECT_EQ(slurp(dir + "/kept"), "the old, whole file");
  err = download(computer, "/cut", dir + "/fresh");
  EXPECT_TRUE(err);
  EXPECT_EQ(listDir(dir), (std::vector<std::string>{"kept"}));
}

TEST_F(FilesTest, UploadsOneMultipartPostUnderTheLocalName) {
  std::string data = "quarterly numbers\n";
  data += std::string(300'000, '\0');
  spill(dir + "/my notes.txt", data);
  uint64_t last = 0;
  ASSERT_FALSE(upload(computer, dir + "/my notes.txt", "/workspace/", [&](uint64_t d, uint64_t t) {
    last = d;
    EXPECT_EQ(t, data.size());
  }));
  ASSERT_FALSE(upload(computer, dir + "/my notes.txt", ""));
  ASSERT_EQ(uploads.size(), 2u);
  const Upload& u = uploads[0];
  EXPECT_EQ(u.query, "/workspace/my notes.txt|user");
  EXPECT_EQ(uploads[1].query, "my notes.txt|user");
  EXPECT_EQ(u.fileName, "my notes.txt");
  EXPECT_EQ(u.partType, "application/octet-stream");
  EXPECT_TRUE(u.content == data) << u.content.size();
  EXPECT_EQ(last, data.size());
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
  core::Error err = upload(computer, dir, "b.txt");
  EXPECT_EQ(err.message(), "read " + dir + ": Is a directory");
  std::lock_guard<std::mutex> l(mu);
  for (const auto& u : uploads) EXPECT_EQ(u.fileName, "") << "the server took a short body for a file";
}

}  // namespace
}  // namespace envd
