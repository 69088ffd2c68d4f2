// The process client against the local service's real agent: a login shell
// on a pseudo-terminal fed with SendInput and resized with Update, and
// commands through runIn.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "envd/runner.h"
#include "harness.h"

namespace envd {
namespace {

// Output as the shell's main task sees it, waited on from the test.
class Screen : public core::Writer {
 public:
  core::Error write(std::string_view d) override {
    // The thread that drains the stream writes here while the test's thread waits and reads.
    std::lock_guard<std::mutex> g(mu_);
    text_.append(d);
    cv_.notify_all();
    return {};
  }
  bool waitFor(const std::string& s) {
    std::unique_lock<std::mutex> l(mu_);
    // Searches everything received so far, so text that came before the call counts as well. After
    // 20 seconds without a match it returns false.
    return cv_.wait_for(l, std::chrono::seconds(20), [&] { return text_.find(s) != std::string::npos; });
  }
  std::string text() {
    std::lock_guard<std::mutex> g(mu_);
    // Returns a copy made under the lock, since writes may go on.
    return text_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
};

class Agent : public ::testing::Test {
 protected:
  void SetUp() override {
    e2e::Cloud& cloud = e2e::Cloud::shared();
    std::string api = cloud.url("VELMORANE_API_URL");
    // The login yields the token and team id that the request creating the computer has to carry.
    auto login = cloud.request("POST", api + "/__test/login", nlohmann::json::object());
    std::map<std::string, std::string> auth = {
        {"Authorization", "Bearer " + login["token"]["access_token"].get<std::string>()},
        {"X-Team-Id", login["team_id"].get<std::string>()}};
    auto rec = cloud.request("POST", api + "/sandboxes",
                             {{"templateID", "velmorane-2c4g"}, {"timeout", 600}, {"metadata", {{"velmorane.name", "proto"}}}},
                             auth);
    computer.ID = rec["sandboxID"].get<std::string>();
    computer.Token = rec["envdAccessToken"].get<std::string>();
    computer.Metadata["velmorane.name"] = "proto";
    // The final 1 replaces a value that is already set.
    setenv("VELMORANE_SANDBOX_URL", cloud.url("VELMORANE_SANDBOX_URL").c_str(), 1);
  }
  void TearDown() override { unsetenv("VELMORANE_SANDBOX_URL"); }

  api::Computer computer;
};

TEST_F(Agent, ShellOnAPseudoTerminal) {
  // The extra slash checks that a base address ending in one still works.
  ProcessClient client = NewProcessClient(vmClient(computer, "user"), sandboxURL() + "/");
  process::StartRequest req;
  req.mutable_process()->set_cmd("/bin/bash");
  req.mutable_process()->add_args("-l");
  (*req.mutable_process()->mutable_envs())["TERM"] = "dumb";
  req.mutable_pty()->mutable_size()->set_cols(80);
  req.mutable_pty()->mutable_size()->set_rows(24);
  auto started = startProcess(client, req, Starter::shell);
  ASSERT_TRUE(started.ok()) << started.error().message();
  StartStream& stream = *started.value();
  // startProcess returns with the first event already read, and that event carries the process id
  // the later calls need.
  ASSERT_TRUE(stream.msg().event().has_start());
  uint32_t pid = stream.msg().event().start().pid();

  Screen screen;
  core::Outcome result;
  // drain() blocks until the process ends, so it runs beside the typing.
  std::thread reader([&] { result = drain(stream, &screen, nullptr); });
  auto type = [&](const std::string& keys) {
    process::SendInputRequest in;
    in.mutable_process()->set_pid(pid);
    // Keys for a terminal go in the pty field, not in stdin.
    in.mutable_input()->set_pty(keys);
    auto r = client.SendInput(in);
    EXPECT_TRUE(r.ok()) << r.error().message();
  };
  // The terminal echoes the typed line with its quotes, while the shell drops them and prints
  // "mark1", so the wait can't be satisfied by the echo. The size is printed with rows first,
  // hence "24 80".
  type("stty size; echo ma''rk1\r");
  EXPECT_TRUE(screen.waitFor("24 80\r\nmark1")) << screen.text();
  process::UpdateRequest up;
  up.mutable_process()->set_pid(pid);
  up.mutable_pty()->mutable_size()->set_cols(120);
  up.mutable_pty()->mutable_size()->set_rows(30);
  auto resized = client.Update(up);
  EXPECT_TRUE(resized.ok()) << resized.error().message();
  // A second marker is needed because the first one is still in the collected text.
  type("stty size; echo ma''rk2\r");
  EXPECT_TRUE(screen.waitFor("30 120\r\nmark2")) << screen.text();
  type("exit 3\r");
  // The shell's exit ends the stream and with it drain(); result may be read only after the join.
  reader.join();
  EXPECT_EQ(result.code, 3);
  EXPECT_FALSE(result.err) << result.err.message();
}

TEST_F(Agent, CommandsAndRefusals) {
  core::StringWriter out, err;
  core::Outcome r = runIn(computer, "user", "echo out; echo err >&2; exit 255", &out, &err);
  // Even 255 is the command's own exit code and comes without an error.
  EXPECT_EQ(r.code, 255);
  EXPECT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(out.out, "out\n");
  EXPECT_EQ(err.out, "err\n");

  r = runIn(computer, "user", "kill -9 $$", nullptr, nullptr);
  // A shell killed by signal 9 is reported as 128 + 9.
  EXPECT_EQ(r.code, 137) << r.err.message();

  // Changes a copy, so the fixture's computer keeps its valid token.
  api::Computer stale = computer;
  stale.Token = "not-the-token";
  r = runIn(stale, "user", "true", nullptr, nullptr);
  EXPECT_EQ(r.code, 1);
  // A refusal before the start also gives code 1, so the error is what tells it from a command
  // that exited with 1.
  EXPECT_TRUE(core::is(r.err, core::errNotStarted()));
  EXPECT_EQ(r.err.message().rfind("command didn't start: unauthenticated", 0), 0u) << r.err.message();
}

}  // namespace
}  // namespace envd
