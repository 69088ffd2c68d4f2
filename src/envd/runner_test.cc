/*
 * Exercises runIn and execWith against a fake agent owned by the fixture, whose reply to Start
 * each test scripts as a series of envelopes. The checks cover the exit code, the exact error
 * text, whether the error counts as "not started", and which writer got which bytes. Some replies
 * block until the client has reached a certain point, and they do so through locals of the test
 * function, so those tests stop the agent before returning. The environment variables and the run
 * options are global to the process, which is why they are set and cleared around the tests.
 */
#include "envd/runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "cmdkit/options.h"
#include "envd/fake_agent_test.h"

namespace envd {
namespace {

using namespace envd::testing;

class Runner : public ::testing::Test {
 protected:
  void SetUp() override {
    // The base URL is given a trailing slash, so requests also show that it joins cleanly: the
    // path recorded later is "/process.Process/Start", with a single slash.
    setenv("VELMORANE_SANDBOX_URL", (agent.url() + "/").c_str(), 1);
    computer.ID = "sbx-1";
    computer.Token = "agent-token";
    // The name under this key is what execWith reports as "id" in its JSON document, not the ID
    // above.
    computer.Metadata["velmorane.name"] = "box";
    // The options outlive a single test, so variables left by an earlier one would otherwise be
    // sent with these commands.
    cmdkit::runOptions().passedEnv.reset();
  }
  void TearDown() override { unsetenv("VELMORANE_SANDBOX_URL"); }

  FakeAgent agent;
  api::Computer computer;
};

// One scripted reply and what runIn must make of it. notStarted says whether the error has to wrap
// errNotStarted; out and errOut are the bytes expected in each writer, also when the run fails.
struct Case {
  const char* name;
  std::function<void(httplib::Response&)> reply;
  int code;
  std::string err;  // "" for none
  bool notStarted;
  std::string out, errOut;
};

void stream(httplib::Response& res, std::vector<std::string> parts, bool finish = true) {
  chunked(res, std::move(parts), finish);
}

TEST_F(Runner, EventsAndFailures) {
  // A common beginning for replies that go wrong after the start: its output must still reach the
  // writer, and the error must not claim that the command didn't start.
  const std::string partial = startEv(7) + stdoutEv("partial\n");
  // An envelope is one flags byte, a four-byte big-endian length and the payload. The header 00 ff
  // ff ff ff therefore announces 4294967295 bytes and must be refused on the length alone, as only
  // "abc" follows. Cutting an envelope to 9 bytes leaves the full header and 4 bytes of payload,
  // and replacing the first byte by 01 sets the compressed flag.
  const Case cases[] = {
      {"exit code and routed output",
       [](auto& res) {
         // Terminal bytes share the standard output writer, so "out1 " and "pty1" join there
         // although an error chunk came between them; the keepalive leaves no trace.
         stream(res, {startEv(7), stdoutEv("out1 "), keepaliveEv(), stderrEv("err1"), ptyEv("pty1"), endEv(3),
                      endStream()});
       },
       3, "", false, "out1 pty1", "err1"},
      {"negative exit code", [](auto& res) { stream(res, {startEv(7), endEv(-1), endStream()}); }, -1, "", false, "",
       ""},
      {"end error while not exited",
       [](auto& res) { stream(res, {startEv(7), stdoutEv("a"), endEv(0, false, "fork failed"), endStream()}); }, 1,
       "fork failed", false, "a", ""},
      {"end error after exiting is no failure",
       [](auto& res) { stream(res, {startEv(7), endEv(2, true, "signal: killed"), endStream()}); }, 2, "", false, "",
       ""},
      {"nothing after the end event is read",
       [](auto& res) { stream(res, {startEv(7), endEv(0), stdoutEv("late"), "\x00\x00"}); }, 0, "", false, "", ""},
      {"clean end before the first event", [](auto& res) { stream(res, {endStream()}); }, 1,
       "command didn't start: no response", true, "", ""},
      {"error before the first event",
       [](auto& res) { stream(res, {endStream(R"({"error":{"code":"unavailable","message":"sandbox gone"}})")}); },
       1, "command didn't start: unavailable: sandbox gone", true, "", ""},
      {"error mid-way",
       [&](auto& res) {
         // The end-of-stream envelope carries the error as JSON; its code and message form the
         // text, and the metadata beside them is ignored.
         stream(res, {partial, endStream(R"({"error":{"code":"internal","message":"agent crashed"},"metadata":{}})")});
       },
       1, "internal: agent crashed", false, "partial\n", ""},
      {"clean end without an end event", [&](auto& res) { stream(res, {partial, endStream()}); }, 1,
       "connection to the VM closed", false, "partial\n", ""},
      {"body ends without the end-of-stream envelope", [&](auto& res) { stream(res, {partial}); }, 1,
       "invalid_argument: protocol error: missing EndStreamResponse", false, "partial\n", ""},
      {"envelope announcing 4 GiB, then the end",
       [](auto& res) { stream(res, {std::string("\x00\xff\xff\xff\xff", 5) + "abc"}); }, 1,
       "command didn't start: resource_exhausted: a message of 4294967295 bytes is over the limit of 16777216", true,
       "", ""},
      {"truncated envelope mid-way",
       [&](auto& res) { stream(res, {partial, stdoutEv("cut short").substr(0, 9)}); }, 1,
       "invalid_argument: protocol error: incomplete envelope", false, "partial\n", ""},
      {"payload that is no protobuf",
       [&](auto& res) { stream(res, {partial, envelope(0, "\xff\xff\xff\xff"), endEv(0), endStream()}); }, 1,
       "internal: parse binary: cannot parse process.StartResponse", false, "partial\n", ""},
      {"wrong content type",
       [](auto& res) { res.set_content("<html>hi</html>", "text/html"); }, 1,
       "command didn't start: internal: unsupported content type text/html", true, "", ""},
      {"503 with a Connect error",
       [](auto& res) {
         // With a Connect error in the body, its own code and message are reported in place of the
         // HTTP status.
         res.status = 503;
         res.set_content(R"({"code":"unavailable","message":"no capacity"})", "application/json");
       },
       1, "command didn't start: unavailable: no capacity", true, "", ""},
      {"503 with a proxy's page",
       [](auto& res) {
         // A body that isn't JSON leaves just the status to go by: 503 becomes "unavailable" and
         // the page's text stays out of the message.
         res.status = 503;
         res.set_content("<html>Service Unavailable</html>", "text/html");
       },
       1, "command didn't start: unavailable: HTTP status 503 Service Unavailable", true, "", ""},
      {"401 with JSON that is no Connect error",
       [](auto& res) {
         // Valid JSON without a Connect code is handled like a page: the error is derived from the
         // status, here 401 to "unauthenticated".
         res.status = 401;
         res.set_content(R"({"error":"nope"})", "application/json");
       },
       1, "command didn't start: unauthenticated: HTTP status 401 Unauthorized", true, "", ""},
      {"compressed flag without an encoding",
       [](auto& res) { stream(res, {startEv(7), stdoutEv("x").replace(0, 1, "\x01")}); }, 1,
       "internal: received compressed envelope, but do not know how to decompress", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Registering Start again replaces the previous row's reply, so one agent serves the whole
    // table.
    agent.on("Start", [&](const httplib::Request&, httplib::Response& res) { c.reply(res); });
    core::StringWriter out, err;
    core::Outcome r = runIn(computer, "user", "true", &out, &err);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err.message(), c.err);
    // Checked both ways: a command that did start must never carry errNotStarted, since it may
    // already have done some of its work.
    EXPECT_EQ(core::is(r.err, core::errNotStarted()), c.notStarted);
    EXPECT_EQ(out.out, c.out);
    EXPECT_EQ(err.out, c.errOut);
  }
}

TEST_F(Runner, DroppedConnectionKeepsEarlierOutput) {
  // The agent drops the connection only once the output has been written,
  // so nothing is lost in flight.
  std::mutex mu;
  // Tells the agent's thread that the client has written the output; written is guarded by mu.
  std::condition_variable cv;
  bool written = false;
  agent.on("Start", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/connect+proto", [&](size_t, httplib::DataSink& sink) {
      std::string first = startEv(7) + stdoutEv("before the drop");
      sink.write(first.data(), first.size());
      std::unique_lock<std::mutex> l(mu);
      // The predicate covers a write that happens before the wait begins, and the 10 seconds keep
      // a client that never writes from hanging the test.
      cv.wait_for(l, std::chrono::seconds(10), [&] { return written; });
      // Returning false makes the server abandon the response, so the client sees a broken
      // connection and not a finished body.
      return false;
    });
  });
  // A local class can't use the variables of the function around it, hence the pointers, which are
  // filled in below before the writer is used.
  struct Notify : core::Writer {
    std::mutex* mu;
    std::condition_variable* cv;
    bool* written;
    std::string seen;
    core::Error write(std::string_view d) override {
      // The bytes are stored before the flag is raised, so the agent can't drop the connection
      // ahead of them.
      seen.append(d);
      std::lock_guard<std::mutex> g(*mu);
      *written = true;
      cv->notify_all();
      return {};
    }
  } out;
  out.mu = &mu;
  out.cv = &cv;
  out.written = &written;
  core::Outcome r = runIn(computer, "user", "true", &out, nullptr);
  EXPECT_EQ(r.code, 1);
  // rfind with position 0 tests for a prefix; the rest of the message depends on how the broken
  // connection is reported.
  EXPECT_EQ(r.err.message().rfind("unavailable: ", 0), 0u) << r.err.message();
  EXPECT_FALSE(core::is(r.err, core::errNotStarted()));
  EXPECT_EQ(out.seen, "before the drop");
  // The reply refers to mu, cv and written, which go away before the fixture's agent does, so the
  // agent has to be stopped first.
  agent.stop();
}

// A proxy that keeps the connection and says nothing: the command ends once
// nothing has come for the quiet limit, before its first event or after;
// keepalives are something.
TEST_F(Runner, ASilentConnectionEndsAtTheQuietLimit) {
  // One second, so that each silent case ends quickly.
  setenv("VELMORANE_QUIET_LIMIT", "1", 1);
  std::mutex mu;
  std::condition_variable cv;
  // Cases begun and ended: a reply waits for the end of the case it
  // answers, even when it runs late, so it never holds up the next.
  int begun = 0, ended = 0;
  // Takes the number of the case now running and sleeps until that many have ended: in the second
  // case mine is 2, and the wait is over when ended reaches 2. The 20 seconds are a bound for a
  // client that never gives up.
  auto waitOver = [&] {
    std::unique_lock<std::mutex> l(mu);
    int mine = begun;
    cv.wait_for(l, std::chrono::seconds(20), [&] { return ended >= mine; });
  };
  // parts, then silence with the connection open until the case is over.
  auto thenSilence = [&](httplib::Response& res, std::string parts) {
    // The provider runs after this lambda has returned, so parts is captured by value; waitOver
    // and the counters belong to the test function and may be referenced.
    res.set_chunked_content_provider("application/connect+proto", [&, parts](size_t, httplib::DataSink& sink) {
      sink.write(parts.data(), parts.size());
      waitOver();
      return false;
    });
  };
  // The same text is expected in every silent case; only before the first event does "command
  // didn't start: " precede it.
  const std::string quiet = "unavailable: connection to the VM closed: nothing heard from it for 1 second";
  const Case cases[] = {
      {"no answer at all", [&](auto&) { waitOver(); }, 1, "command didn't start: " + quiet, true, "", ""},
      {"an answer's head, then nothing", [&](auto& res) { thenSilence(res, ""); }, 1, "command didn't start: " + quiet,
       true, "", ""},
      {"output, then nothing", [&](auto& res) { thenSilence(res, startEv(7) + stdoutEv("so far")); }, 1, quiet, false,
       "so far", ""},
      {"keepalives through a quiet command",
       [&](auto& res) {
         // The counter lives in the provider and moves on by one with each call: call 0 sends the
         // start, calls 1 to 6 a keepalive and call 7 the end. The pauses of 400 ms stay under the
         // limit of 1 second, while together they exceed it, so the run succeeds only if
         // keepalives restart the count.
         res.set_chunked_content_provider("application/connect+proto", [n = 0](size_t, httplib::DataSink& sink) mutable {
           // The agent's pace, not a wait for the client: a keepalive every 400 ms, for 2.4 s.
           std::string next = n == 0 ? startEv(7) : n < 7 ? keepaliveEv() : endEv(0) + endStream();
           if (n > 0) std::this_thread::sleep_for(std::chrono::milliseconds(400));
           sink.write(next.data(), next.size());
           // After the eighth call the body is closed properly, so the provider isn't asked again.
           if (++n > 7) sink.done();
           return true;
         });
       },
       0, "", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Counted before the request goes out, so that its reply reads the number of this case and
      // not of the one before.
      std::lock_guard<std::mutex> l(mu);
      ++begun;
    }
    agent.on("Start", [&](const httplib::Request&, httplib::Response& res) { c.reply(res); });
    core::StringWriter out;
    core::Outcome r = runIn(computer, "user", "true", &out, nullptr);
    {
      // Raised under the lock and before notify_all, so a reply about to wait can't miss it.
      std::lock_guard<std::mutex> l(mu);
      ++ended;
    }
    cv.notify_all();
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err.message(), c.err);
    EXPECT_EQ(core::is(r.err, core::errNotStarted()), c.notStarted);
    EXPECT_EQ(out.out, c.out);
  }
  // The replies use this function's locals: they must all have returned.
  agent.stop();
  unsetenv("VELMORANE_QUIET_LIMIT");
}

TEST_F(Runner, StartFailureWrapsNotStarted) {
  // Nothing is expected to listen on port 1 of the loopback address, so the connection itself
  // fails, before there is any response to read.
  setenv("VELMORANE_SANDBOX_URL", "http://127.0.0.1:1", 1);
  core::Outcome r = runIn(computer, "user", "true", nullptr, nullptr);
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(core::is(r.err, core::errNotStarted()));
  EXPECT_EQ(r.err.message().rfind("command didn't start: unavailable: ", 0), 0u) << r.err.message();
}

TEST_F(Runner, SendsTheCommandAsOneBashLine) {
  agent.on("Start", [](const httplib::Request&, httplib::Response& res) {
    chunked(res, {startEv(1), endEv(0), endStream()});
  });
  cmdkit::runOptions().passedEnv = std::map<std::string, std::string>{{"A", "1"}, {"TERM", "dumb"}};
  core::Outcome r = runIn(computer, "root", "echo 'a b'", nullptr, nullptr);
  ASSERT_FALSE(r.err) << r.err.message();
  auto reqs = agent.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const Recorded& q = reqs[0];
  EXPECT_EQ(q.path, "/process.Process/Start");
  // Gives absent headers a visible value, so that "not sent" can be compared like any other
  // result.
  auto header = [&](const char* k) { return q.headers.count(k) ? q.headers.find(k)->second : "<none>"; };
  EXPECT_EQ(header("Content-Type"), "application/connect+proto");
  EXPECT_EQ(header("Connect-Protocol-Version"), "1");
  EXPECT_EQ(header("Connect-Accept-Encoding"), "gzip");
  // No deadline is announced to the agent: a command may run for as long as it likes, and only
  // silence ends the connection.
  EXPECT_EQ(header("Connect-Timeout-Ms"), "<none>");
  EXPECT_EQ(header("E2b-Sandbox-Id"), "sbx-1");
  EXPECT_EQ(header("E2b-Sandbox-Port"), "49983");
  EXPECT_EQ(header("X-Access-Token"), "agent-token");
  EXPECT_EQ(header("Authorization"), "Basic cm9vdDo=");
  EXPECT_EQ(header("Keepalive-Ping-Interval"), "50");

  EnvelopeDecoder d;
  d.buffer() = q.body;
  EnvelopeDecoder::Envelope e;
  ASSERT_TRUE(d.next(e));
  EXPECT_EQ(e.flags, 0);
  // Nothing may be left in the buffer: the body is exactly one envelope.
  EXPECT_EQ(d.pending(), 0u);
  process::StartRequest sent;
  ASSERT_TRUE(sent.ParseFromArray(e.payload.data(), static_cast<int>(e.payload.size())));
  EXPECT_EQ(sent.process().cmd(), "/bin/bash");
  ASSERT_EQ(sent.process().args_size(), 3);
  EXPECT_EQ(sent.process().args(0), "-l");
  EXPECT_EQ(sent.process().args(1), "-c");
  EXPECT_EQ(sent.process().args(2), "echo 'a b'");
  // Just the two forwarded variables are sent; nothing from this process's own environment is
  // added.
  EXPECT_EQ(sent.process().envs().size(), 2u);
  EXPECT_EQ(sent.process().envs().at("TERM"), "dumb");
  EXPECT_FALSE(sent.process().has_cwd());
  // Presence and value are checked separately: the field must be sent explicitly as false, which
  // differs on the wire from leaving it out.
  EXPECT_TRUE(sent.has_stdin());
  EXPECT_FALSE(stdinOf(sent));
  EXPECT_FALSE(sent.has_pty());
  EXPECT_FALSE(sent.has_tag());
  cmdkit::runOptions().passedEnv.reset();
}

// Standard output of this process goes to a file while an exec runs.
std::string captureStdout(const std::function<void()>& f) {
  // mkstemp writes the chosen name over the X's, so this has to be a writable array.
  char path[] = "/tmp/envd-stdout-XXXXXX";
  int fd = mkstemp(path);
  // Keeps the real standard output open under another number while descriptor 1 points at the
  // file.
  int saved = dup(1);
  dup2(fd, 1);
  f();
  dup2(saved, 1);
  close(saved);
  close(fd);
  // Opened anew by its path, which reads from the start; the first descriptor's offset stood at
  // the end of what was written.
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  unlink(path);
  return ss.str();
}

TEST_F(Runner, ExecJSONDocument) {
  agent.on("Start", [](const httplib::Request&, httplib::Response& res) {
    // The byte ff isn't valid UTF-8 and has to come out as the replacement character U+FFFD; the
    // two output chunks are joined around the error chunk.
    chunked(res, {startEv(7), stdoutEv("a\xff"), stderrEv("warn\n"), stdoutEv("b"), endEv(4), endStream()});
  });
  core::Outcome r;
  std::string printed = captureStdout([&] { r = execWith(computer, {"printf", "it's $(x)"}, true); });
  EXPECT_EQ(r.code, 4);
  EXPECT_FALSE(r.err);
  // The literal is split before "b" because a hex escape takes in every hex digit that follows,
  // and b is one.
  EXPECT_EQ(printed,
            "{\n  \"exit_code\": 4,\n  \"id\": \"box\",\n  \"stderr\": \"warn\\n\",\n  \"stdout\": \"a\xEF\xBF\xBD" "b\"\n}\n");

  process::StartRequest sent;
  EnvelopeDecoder d;
  d.buffer() = agent.requests().back().body;
  EnvelopeDecoder::Envelope e;
  ASSERT_TRUE(d.next(e));
  ASSERT_TRUE(sent.ParseFromArray(e.payload.data(), static_cast<int>(e.payload.size())));
  // The plain word stays bare. The other is put in single quotes, with its apostrophe written as
  // '\'' (close, escaped quote, reopen), so the remote bash doesn't expand $(x).
  EXPECT_EQ(sent.process().args(2), "printf 'it'\\''s $(x)'");

  agent.on("Start", [](const httplib::Request&, httplib::Response& res) { chunked(res, {endStream()}); });
  printed = captureStdout([&] { r = execWith(computer, {"true"}, true); });
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.message(), "command didn't start: no response");
  EXPECT_EQ(printed, "") << "the entry prints the error document";
}

}  // namespace
}  // namespace envd
