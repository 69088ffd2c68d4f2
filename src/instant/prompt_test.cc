/*
 * Runs the command prompt against a loopback HTTP server that plays the exec endpoint. A test
 * queues answers, prompt() feeds the input through a pipe, and the test then compares the recorded
 * request bodies and the text in out_ and err_. Two tests go without the prompt: one calls
 * instantExec directly, the other only encodes a reply.
 */
#include "instant/prompt.h"

#include <unistd.h>

#include <deque>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/scoped_env.h"
#include "instant/exec.h"
#include "instant/lines.h"
#include "net/test_server.h"

namespace instant {
namespace {

using namespace std::chrono_literals;
using core::testing::ScopedEnv;

// The exec endpoint of one computer: scripted answers in order, and the
// bodies it was sent.
class FakeExec : public ::testing::Test {
 protected:
  // The route is registered before the server starts, and the address that start() returns is in
  // the environment before a test body can make a request.
  void SetUp() override {
    server_.server().Post("/v1/computers/c-1/exec", [this](const httplib::Request& req, httplib::Response& res) {
      // Handlers run on the server's own threads, so the recorded bodies and the queue are touched
      // under the lock.
      std::lock_guard lock(mu_);
      bodies_.push_back(core::Json::parse(req.body));
      // A request beyond the scripted answers gets a 500 after its body was recorded, so an
      // unexpected command shows up in bodies_ too.
      if (answers_.empty()) {
        res.status = 500;
        return;
      }
      auto [status, body] = answers_.front();
      answers_.pop_front();
      res.status = status;
      res.set_content(body, "application/json");
    });
    api_.emplace("VELMORANE_API_URL", server_.start());
    st_.Token = state::Token{"at", "", 0, std::chrono::system_clock::now() + 1h};
    c_.ID = "c-1";
    c_.Mode = "instant";
    c_.Metadata["velmorane.name"] = "box";
  }

  // Takes no lock, so queue the answers before the prompt starts sending requests.
  void answer(int status, const std::string& body) { answers_.emplace_back(status, body); }

  // Runs the prompt over a pipe holding input.
  core::Error prompt(const std::string& input, const InstantOptions& o = {}) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // A pipe holds a limited number of bytes, so writing all the input before anything reads could
    // block for good; the long-line test sends more than 128 KiB.
    std::thread writer([&] {
      size_t off = 0;
      while (off < input.size()) {
        // write may take only part of the data, so off moves on by what it took.
        ssize_t n = ::write(fds[1], input.data() + off, input.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      ::close(fds[1]);
    });
    core::Error e = commandPrompt(st_, c_, o, fds[0], out_, err_);
    ::close(fds[0]);  // a reader that stopped early leaves the writer a broken pipe, not a hang
    // The thread uses input and fds by reference, so it must end before this function returns.
    writer.join();
    return e;
  }

  net::testing::LoopbackServer server_;
  std::optional<ScopedEnv> api_;
  std::mutex mu_;
  std::deque<std::pair<int, std::string>> answers_;
  std::vector<core::Json> bodies_;
  state::State st_;
  api::Computer c_;
  core::StringWriter out_, err_;
};

TEST_F(FakeExec, APromotionShowsInTheNextPrompt) {
  answer(200, R"({"exitCode":0,"stdout":"one\n","stderr":"","mode":"instant"})");
  answer(200, R"({"exitCode":3,"stdout":"no newline","stderr":"warn\n","mode":"vm","escalated":true,"cpuUs":5})");
  InstantOptions o;
  o.cwd = "/srv";
  o.env = {{"KEY", "v"}};
  o.timeoutMs = 1500;
  // Blank lines and blanks around words change nothing; exit with blanks ends it.
  EXPECT_FALSE(prompt("  echo one \n\n\t\napt-get install -y x\n  exit  \nnever sent\n", o));
  // Five prompts are shown. The four that read the echo, the two blank lines and apt-get still say
  // instant; the one that reads exit says vm, since the second answer changed the mode.
  EXPECT_EQ(err_.out,
            "\nbox · managed command prompt (not a PTY). Each command starts a fresh shell.\n"
            "Working directory: /srv. Type exit to leave; velmorane stop box stops billing.\n"
            "box [instant] > box [instant] > box [instant] > box [instant] > "
            "warn\n" + std::string(promotedLine) + "box [vm] > ");
  EXPECT_EQ(out_.out, "one\nno newline");
  EXPECT_EQ(c_.Mode, "vm");
  ASSERT_EQ(bodies_.size(), 2u);
  EXPECT_EQ(bodies_[0]["command"], "echo one");
  EXPECT_EQ(bodies_[1]["command"], "apt-get install -y x");
  std::set<std::string> ids;
  for (const auto& b : bodies_) {
    EXPECT_EQ(b["cwd"], "/srv");
    EXPECT_EQ(b["env"], (core::Json{{"KEY", "v"}}));
    EXPECT_EQ(b["timeoutMs"], 1500);
    std::string id = b["requestID"];
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 2u) << "each command has a request ID of its own";
}

TEST_F(FakeExec, AFailedRequestIsPrintedAndThePromptGoesOn) {
  answer(400, R"({"code":400,"message":"cwd /nope: no such directory"})");
  answer(200, R"({"exitCode":0,"stdout":"ok\n","stderr":"","mode":"instant"})");
  EXPECT_FALSE(prompt("ls\nexit now\nquit\n"));
  EXPECT_EQ(out_.out, "ok\n");
  EXPECT_NE(err_.out.find("box [instant] > cwd /nope: no such directory (400)\nbox [instant] > "), std::string::npos)
      << err_.out;
  ASSERT_EQ(bodies_.size(), 2u);
  EXPECT_EQ(bodies_[1]["command"], "exit now") << "only exit alone leaves";
}

TEST_F(FakeExec, EndOfInputLeavesWithoutAnError) {
  EXPECT_FALSE(prompt(""));
  EXPECT_FALSE(prompt("   "));  // a last line without a line end is still a line
  EXPECT_TRUE(bodies_.empty());
}

TEST_F(FakeExec, ALineOver64KiBEndsThePromptWithAnError) {
  answer(200, R"({"exitCode":0,"stdout":"","stderr":"","mode":"instant"})");
  // A line of maxLine bytes is still accepted; the added y makes the second line one byte too
  // long, so the ls behind it is never reached.
  std::string longest(maxLine, 'x');
  core::Error e = prompt(longest + "\n" + longest + "y\nls\n");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "input line too long (more than 64 KiB)");
  ASSERT_EQ(bodies_.size(), 1u) << "the line of exactly 64 KiB is sent, nothing after the long one";
  EXPECT_EQ(bodies_[0]["command"].get<std::string>().size(), maxLine);
}

TEST_F(FakeExec, OneShotOutputIsWrittenExactlyAndTheCodeIsTheCommands) {
  // What the service passes through: NUL, a byte that is not UTF-8, no final newline.
  answer(200, "{\"exitCode\":42,\"stdout\":\"a\\u0000b\xff\",\"stderr\":\"e\xfe\",\"mode\":\"instant\"}");
  core::Outcome o = instantExec(st_, c_, "x", false, InstantOptions{}, out_, err_);
  EXPECT_FALSE(o.err) << o.err.message();
  EXPECT_EQ(o.code, 42);
  // The length is given because a literal alone would end at its NUL; the four bytes are a, NUL, b
  // and 0xff.
  EXPECT_EQ(out_.out, std::string("a\0b\xff", 4));
  EXPECT_EQ(err_.out, "e\xfe");
}

TEST(ExecReply, ZeroCPUAndNoPromotionAreLeftOut) {
  ExecReply r{7, "o", "e", "instant", 0, false};
  EXPECT_EQ(core::encodeJSON(r.toJSON(), -1), R"({"exitCode":7,"stdout":"o","stderr":"e","mode":"instant"})");
  // The same reply with both fields set must gain the two keys at the end, with the order of the
  // others unchanged.
  r.cpuUs = 12;
  r.escalated = true;
  EXPECT_EQ(core::encodeJSON(r.toJSON(), -1),
            R"({"exitCode":7,"stdout":"o","stderr":"e","mode":"instant","cpuUs":12,"escalated":true})");
}

}  // namespace
}  // namespace instant
