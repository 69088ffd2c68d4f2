/*
 * Runs ProcessClient, startProcess and drain against agents served over HTTP from within the test
 * program. Most tests use the Process fixture: they install handlers by procedure name, make real
 * calls, and check the output, the error texts and whether an error counts as not delivered. Where
 * one side must wait for the other, a Signal sets the order. Handlers often capture a test's
 * locals by reference, so several tests stop the agent before those locals go.
 */
#include "envd/process_client.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "envd/fake_agent_test.h"
#include "envd/runner.h"
#include "net/test_server.h"

namespace envd {
namespace {

using namespace envd::testing;

// A one-shot signal between the test and the fake agent's handler.
struct Signal {
  std::mutex mu;
  std::condition_variable cv;
  // Read and set under mu, and never cleared, so a raise that comes before the wait isn't lost.
  bool raised = false;
  void raise() {
    std::lock_guard<std::mutex> g(mu);
    raised = true;
    cv.notify_all();
  }
  // False when ten seconds pass without a raise, so a broken test fails instead of hanging.
  bool wait() {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, std::chrono::seconds(10), [&] { return raised; });
  }
};

class Process : public ::testing::Test {
 protected:
  Process() {
    computer.ID = "sbx-1";
    computer.Token = "agent-token";
  }
  // The added slashes put the trimming in NewProcessClient in the way of every test that uses this
  // client.
  ProcessClient client() { return NewProcessClient(vmClient(computer, "user"), agent.url() + "///"); }
  // Serves runner tests as well as shell ones, since the Start handlers here answer without
  // looking at the request.
  process::StartRequest shellRequest() {
    process::StartRequest req;
    req.mutable_process()->set_cmd("/bin/bash");
    req.mutable_process()->add_args("-l");
    req.mutable_pty()->mutable_size()->set_cols(80);
    req.mutable_pty()->mutable_size()->set_rows(24);
    return req;
  }

  FakeAgent agent;
  api::Computer computer;
};

TEST_F(Process, ProcedureURLHasOneSlash) {
  EXPECT_EQ(client().rpc().url("/process.Process/Start"), agent.url() + "/process.Process/Start");
  EXPECT_EQ(NewProcessClient(vmClient(computer, "user"), "http://h").rpc().url("/process.Process/SendInput"),
            "http://h/process.Process/SendInput");
}

TEST_F(Process, EachEventArrivesBeforeTheNextIsSent) {
  Signal gotOutput;
  std::atomic<bool> agentTimedOut{false};
  agent.on("Start", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/connect+proto", [&](size_t, httplib::DataSink& sink) {
      // Both events go out in one write; startProcess takes the start event and leaves the prompt
      // for drain.
      std::string first = startEv(9) + ptyEv("prompt$ ");
      sink.write(first.data(), first.size());
      // The end event is sent only after the writer below has got the prompt. A client that held
      // the prompt back until more data came would let this wait run out.
      if (!gotOutput.wait()) agentTimedOut = true;
      std::string rest = endEv(0) + endStream();
      sink.write(rest.data(), rest.size());
      sink.done();
      return true;
    });
  });
  struct Notify : core::Writer {
    Signal* s;
    std::string seen;
    core::Error write(std::string_view d) override {
      seen.append(d);
      // An empty write is no output and must not release the agent.
      if (!d.empty()) s->raise();
      return {};
    }
  } out;
  out.s = &gotOutput;
  ProcessClient c = client();
  auto stream = startProcess(c, shellRequest(), Starter::shell);
  ASSERT_TRUE(stream.ok()) << stream.error().message();
  EXPECT_EQ(stream.value()->msg().event().start().pid(), 9u);
  core::Outcome r = drain(*stream.value(), &out, nullptr);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(out.seen, "prompt$ ");
  EXPECT_FALSE(agentTimedOut) << "output was held back until the stream went on";
  // The handler refers to gotOutput and agentTimedOut, so the agent is stopped while both still
  // exist.
  agent.stop();
}

TEST_F(Process, ShellTextsForAMissingFirstEvent) {
  // The stream opens and ends cleanly with no event, so Start succeeds and the failure comes from
  // the first receive() in startProcess.
  agent.on("Start", [](const httplib::Request&, httplib::Response& res) { chunked(res, {endStream()}); });
  ProcessClient c = client();
  auto s = startProcess(c, shellRequest(), Starter::shell);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "command didn't start: shell: no response");
  EXPECT_TRUE(core::is(s.error(), core::errNotStarted()));
}

TEST_F(Process, GzipCompressedMessages) {
  // An envelope is a flag byte and a four-byte length, then the message. substr(5) takes the
  // message alone, which is compressed and put in a new envelope with the flag set.
  auto compressed = [](const std::string& env) { return envelope(flagCompressed, gzip(env.substr(5))); };
  agent.on("Start", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Connect-Content-Encoding", "gzip");
    // The plain "!" between compressed messages shows that the flag on each envelope decides
    // whether to inflate, not the header alone.
    chunked(res, {compressed(startEv(3)), compressed(stdoutEv(std::string(50000, 'x'))), stdoutEv("!"),
                  compressed(endEv(5)), envelope(flagCompressed | flagEndStream, gzip("{}"))});
  });
  ProcessClient c = client();
  auto s = startProcess(c, shellRequest(), Starter::runner);
  ASSERT_TRUE(s.ok()) << s.error().message();
  core::StringWriter out;
  core::Outcome r = drain(*s.value(), &out, nullptr);
  EXPECT_EQ(r.code, 5);
  EXPECT_EQ(out.out, std::string(50000, 'x') + "!");
}

// A peer's message lengths and gzip trailers decide nothing about memory:
// past the limits the call ends, with output so far kept.
TEST_F(Process, MessagesOverTheLimitEndTheCall) {
  process::StartResponse big;
  // 32 << 20 is 33554432, and each of the three nested fields adds a tag byte and four length
  // bytes: 15 more, which gives the 33554447 of the expected error.
  big.mutable_event()->mutable_data()->set_stdout(std::string(size_t{32} << 20, 'x'));
  const std::string bomb = envelope(flagCompressed, gzip(big.SerializeAsString()));
  // The head claims 4294967295 bytes and only 2 MiB of them follow, so the claimed length alone
  // must end the call. The count of 5 keeps the leading zero byte, at which a plain literal would
  // end.
  const std::string hugeHead = std::string("\x00\xff\xff\xff\xff", 5) + std::string(size_t{2} << 20, 'y');
  struct Case {
    std::string reply;
    std::string want;
  } cases[] = {
      {hugeHead, "resource_exhausted: a message of 4294967295 bytes is over the limit of 16777216"},
      {bomb, "resource_exhausted: an inflated message of 33554447 bytes is over the limit of 16777216"},
  };
  for (const Case& c : cases) {
    agent.on("Start", [&](const httplib::Request&, httplib::Response& res) {
      res.set_header("Connect-Content-Encoding", "gzip");
      // The start event lets startProcess succeed, so the error falls in drain. The end event with
      // code 0 comes after the refused message and must not become the outcome, which is code 1.
      chunked(res, {startEv(3), stdoutEv("before"), c.reply, endEv(0), endStream()});
    });
    ProcessClient cl = client();
    auto s = startProcess(cl, shellRequest(), Starter::runner);
    ASSERT_TRUE(s.ok()) << s.error().message();
    core::StringWriter out;
    core::Outcome r = drain(*s.value(), &out, nullptr);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.message(), c.want);
    EXPECT_EQ(out.out, "before");
  }

  // A unary reply has a lower limit, 4194304 bytes. The plain body is one byte over it; the
  // gzipped one is small as sent and passes the limit only while it is inflated.
  for (bool gzipped : {false, true}) {
    agent.on("SendInput", [&](const httplib::Request&, httplib::Response& res) {
      std::string body(gzipped ? size_t{64} << 20 : (size_t{4} << 20) + 1, '\0');
      if (gzipped) res.set_header("Content-Encoding", "gzip");
      res.set_content(gzipped ? gzip(body) : body, "application/proto");
    });
    auto r = client().SendInput(process::SendInputRequest());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "resource_exhausted: a reply of more than 4194304 bytes is over the limit")
        << "gzipped " << gzipped;
  }
}

// The agent keeps the Start stream open until all three inputs have come, so they must get through
// while this thread is busy in drain. Were they held up by the stream, the output would read
// "timed out".
TEST_F(Process, InputWhileTheStreamIsRead) {
  Signal inputSeen;
  std::string input;
  agent.on("SendInput", [&](const httplib::Request& req, httplib::Response& res) {
    process::SendInputRequest in;
    // The sender waits for each reply before its next call, so the pieces arrive in order and the
    // appends never overlap.
    if (in.ParseFromString(req.body) && in.process().pid() == 42) input += in.input().pty();
    if (input == "abc") inputSeen.raise();
    res.set_content(process::SendInputResponse().SerializeAsString(), "application/proto");
  });
  agent.on("Update", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_content(process::UpdateResponse().SerializeAsString(), "application/proto");
  });
  agent.on("Start", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/connect+proto", [&](size_t, httplib::DataSink& sink) {
      std::string first = startEv(42);
      sink.write(first.data(), first.size());
      bool ok = inputSeen.wait();
      std::string rest = ptyEv(ok ? "echo:abc" : "timed out") + endEv(0) + endStream();
      sink.write(rest.data(), rest.size());
      sink.done();
      return true;
    });
  });
  ProcessClient c = client();
  auto s = startProcess(c, shellRequest(), Starter::shell);
  ASSERT_TRUE(s.ok()) << s.error().message();
  uint32_t pid = s.value()->msg().event().start().pid();
  std::vector<core::Error> sendErrors;
  std::thread sender([&] {
    for (const char* keys : {"a", "b", "c"}) {
      process::SendInputRequest in;
      in.mutable_process()->set_pid(pid);
      in.mutable_input()->set_pty(keys);
      auto r = c.SendInput(in);
      if (!r.ok()) sendErrors.push_back(r.error());
    }
    process::UpdateRequest up;
    up.mutable_process()->set_pid(pid);
    up.mutable_pty()->mutable_size()->set_cols(120);
    auto r = c.Update(up);
    if (!r.ok()) sendErrors.push_back(r.error());
  });
  core::StringWriter out;
  core::Outcome r = drain(*s.value(), &out, nullptr);
  // Only the sender's thread writes sendErrors, so it is joined before the list is read.
  sender.join();
  agent.stop();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(out.out, "echo:abc");
  // The message is evaluated only when the check fails, so front() is never called on an empty
  // list.
  EXPECT_TRUE(sendErrors.empty()) << sendErrors.front().message();

  auto reqs = agent.requests();
  // One Start, three SendInputs and one Update.
  ASSERT_EQ(reqs.size(), 5u);
  for (const auto& q : reqs) {
    if (q.path == "/process.Process/Start") continue;
    EXPECT_EQ(q.headers.find("Content-Type")->second, "application/proto");
    EXPECT_EQ(q.headers.find("Authorization")->second, "Basic dXNlcjo=");
  }
}

// A refusal (4xx) can't have been carried out; after a gateway's 5xx or
// any 200 the input may have arrived.
TEST_F(Process, UnaryErrors) {
  struct Case {
    int status;
    const char* type;
    std::string body;
    std::string want;
    bool notDelivered;
  } cases[] = {
      {404, "application/json", R"({"code":"not_found","message":"process with pid 42 not found"})",
       "not_found: process with pid 42 not found", true},
      {502, "text/html", "<html>bad gateway</html>", "unavailable: HTTP status 502 Bad Gateway", false},
      {200, "text/plain", "hello", "internal: unsupported content type text/plain", false},
      {200, "application/proto", "\xff\xff", "internal: parse binary: cannot parse process.SendInputResponse", false},
      {418, "application/json", "{", "unknown: HTTP status 418 I'm a teapot", true},
  };
  // The 418 body is broken JSON, so the error text falls back to the HTTP status, yet as a 4xx it
  // still counts as not delivered. The 200 replies fail only on the client's side, after the agent
  // has answered, so they don't.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    agent.on("SendInput", [&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, c.type);
    });
    auto r = client().SendInput(process::SendInputRequest());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.want);
    EXPECT_EQ(core::is(r.error(), errNotDelivered()), c.notDelivered);
  }
}

// An agent on a kept-alive connection that takes its second request whole
// and then closes the connection unanswered, as a network that drops just
// then does; every other request gets an empty 200.
class LosesSecondAnswer {
 public:
  LosesSecondAnswer() : thread_([this] { serve(); }) {}
  ~LosesSecondAnswer() {
    // serve() leaves its outer loop only when acceptNext() gives a negative value, so the server
    // is stopped before the join.
    server_.stop();
    thread_.join();
  }
  std::string url() const { return server_.url(); }
  int requests() const { return requests_.load(); }

 private:
  void serve() {
    // The connection is closed in the loop's step, so every break out of the inner loop hangs up
    // on the client.
    for (int c; (c = server_.acceptNext()) >= 0; close(c)) {
      std::string in;
      char buf[4096];
      for (;;) {
        // in may hold part of a request or more than one. With the head's end found at 100 and a
        // declared body of 10 bytes, want is 114; without a full head it is npos and more is read.
        // After an answer the loop looks at what is left in in before it reads again.
        size_t head = in.find("\r\n\r\n");
        size_t want = head == std::string::npos
                          ? std::string::npos
                          : head + 4 + net::testing::RawServer::contentLength(in.substr(0, head));
        if (want != std::string::npos && in.size() >= want) {
          in.erase(0, want);
          // The count runs over all connections, so a resend on a new one would be the third
          // request: answered, and seen in requests().
          if (++requests_ == 2) break;
          static const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: application/proto\r\nContent-Length: 0\r\n\r\n";
          if (write(c, ok.data(), ok.size()) < 0) break;
          continue;
        }
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
      }
    }
  }

  net::testing::RawServer server_;
  std::atomic<int> requests_{0};
  // Declared last, because serve() uses server_ and requests_ as soon as the thread starts.
  std::thread thread_;
};

TEST(SendInput, InputWhoseAnswerIsLostIsNotSentAgain) {
  LosesSecondAnswer agent;
  api::Computer c;
  c.ID = "sbx-1";
  c.Token = "agent-token";
  ProcessClient client = NewProcessClient(vmClient(c, "user"), agent.url());
  process::SendInputRequest keys;
  keys.mutable_input()->set_pty("ls\r");
  ASSERT_TRUE(client.SendInput(keys).ok());  // leaves the connection in the cache
  // The agent reads this request whole before it hangs up, so the client can't tell whether the
  // input was typed. A silent resend would succeed and hide that.
  auto lost = client.SendInput(keys);
  ASSERT_FALSE(lost.ok());
  EXPECT_FALSE(core::is(lost.error(), errNotDelivered())) << "it may have arrived: " << lost.error().message();
  EXPECT_EQ(agent.requests(), 2) << "not sent again on a fresh connection";

  // Nothing listening: nothing can have arrived.
  std::string closed = net::testing::RawServer().url();
  // The temporary server went at the end of the statement above, so only its address is left.
  auto refused = NewProcessClient(vmClient(c, "user"), closed).SendInput(keys);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(core::is(refused.error(), errNotDelivered())) << refused.error().message();
}

TEST_F(Process, GzipUnaryReply) {
  agent.on("SendInput", [&](const httplib::Request& req, httplib::Response& res) {
    // A server may compress its reply only if the request offered to take it, so the offer is
    // checked first.
    EXPECT_NE(req.get_header_value("Accept-Encoding").find("gzip"), std::string::npos);
    res.set_header("Content-Encoding", "gzip");
    res.set_content(gzip(process::SendInputResponse().SerializeAsString()), "application/proto");
  });
  auto r = client().SendInput(process::SendInputRequest());
  EXPECT_TRUE(r.ok()) << r.error().message();
}

TEST_F(Process, CancelStopsAPendingCall) {
  Signal release;
  agent.on("SendInput", [&](const httplib::Request&, httplib::Response& res) {
    // The answer is held until the call has returned, so nothing but the cancel can end it.
    release.wait();
    res.set_content("", "application/proto");
  });
  auto ctx = std::make_shared<net::Cancel>();
  ProcessClient c = client();
  std::thread canceller([&] {
    // Cancelling only once the agent has the request rules out a cancel before sending, which
    // would count as not delivered.
    agent.waitRequests(1);
    ctx->cancel();
  });
  auto r = c.SendInput(process::SendInputRequest(), ctx);
  canceller.join();
  // Raised before the agent is stopped, so the handler needn't sit out its ten seconds.
  release.raise();
  agent.stop();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "canceled: context canceled");
  EXPECT_FALSE(core::is(r.error(), errNotDelivered())) << "the agent had it";
  auto after = c.SendInput(process::SendInputRequest(), ctx);
  ASSERT_FALSE(after.ok()) << "a cancelled context stays cancelled";
  EXPECT_TRUE(core::is(after.error(), errNotDelivered())) << "nothing left";
}

}  // namespace
}  // namespace envd
