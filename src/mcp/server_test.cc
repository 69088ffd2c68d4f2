/*
 * Drives a Server by handing it request lines and reading what it writes. Lines collects the
 * output as parsed messages and lets a test wait for one, since tool calls answer from their own
 * threads. Gate holds the "wait" tool until the test opens it or the call is cancelled, which
 * keeps calls running for as long as a test needs. Fixture ties these together with three small
 * tools and a limit of three calls at once.
 */
#include "mcp/server.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace mcp {
namespace {

using core::Json;
using namespace std::chrono_literals;

// The server's output, a line at a time, for tests on other tasks to wait on.
class Lines : public core::Writer {
 public:
  core::Error write(std::string_view data) override {
    std::lock_guard lock(mu_);
    // The newline must be the last byte and the only one, so each write is exactly one message.
    EXPECT_EQ(data.back(), '\n');
    EXPECT_EQ(data.find('\n'), data.size() - 1) << "one message per line";
    got_.push_back(Json::parse(data));
    cv_.notify_all();
    return {};
  }
  // The first message matching pred, waiting up to a deadline.
  Json waitFor(const std::function<bool(const Json&)>& pred) {
    std::unique_lock lock(mu_);
    Json found;
    cv_.wait_for(lock, 10s, [&] {
      for (const auto& j : got_)
        if (pred(j)) return found = j, true;
      return false;
    });
    return found;
  }
  // Gives the first message with this id; where one id gets two answers, the later one needs
  // waitFor() with a narrower test.
  Json reply(const Json& id) {
    return waitFor([&](const Json& j) { return j.contains("id") && j["id"] == id; });
  }
  std::vector<Json> all() {
    std::lock_guard lock(mu_);
    return got_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Json> got_;
};

std::string request(const Json& id, const std::string& method, const Json& params = Json::object()) {
  return Json({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}).dump();
}

std::string call(const Json& id, const std::string& tool, const Json& args, const Json& token = nullptr) {
  Json params = {{"name", tool}, {"arguments", args}};
  // Without a token the request has no _meta, and the server sends no progress for it.
  if (!token.is_null()) params["_meta"] = {{"progressToken", token}};
  return request(id, "tools/call", params);
}

// A gate a test opens: tools wait at it until then or until cancelled.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  // Returns true when the gate was opened, and false when the call was cancelled or 10 seconds
  // passed first.
  bool waitOrCancel(Cancellation& c) {
    bool stop = false;
    // Registered before mu is locked: if the call is already cancelled, onCancel() runs this at
    // once on the same thread, and it locks mu itself.
    int hook = c.onCancel([&] {
      std::lock_guard lock(mu);
      stop = true;
      cv.notify_all();
    });
    std::unique_lock lock(mu);
    cv.wait_for(lock, 10s, [&] { return open || stop; });
    // Unlocked before forget(), which waits for a cancel() in progress. That cancel() may be
    // running the callback above, which needs mu, so holding it here could block both for good.
    lock.unlock();
    // The callback refers to locals of this function, so it must be gone before the function
    // returns.
    c.forget(hook);
    return open;
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

struct Fixture : ::testing::Test {
  // out and gate are declared before server and so are destroyed after it; the server writes to
  // one and its tools wait on the other.
  Lines out;
  Gate gate;
  std::atomic<int> cancelledSeen{0};
  std::unique_ptr<Server> server;

  void SetUp() override {
    Json noArgs = {{"type", "object"}, {"properties", Json::object()}, {"additionalProperties", false}};
    Json echoArgs = {{"type", "object"},
                     {"properties", {{"n", {{"type", "integer"}, {"minimum", 0}}}}},
                     {"required", {"n"}},
                     {"additionalProperties", false}};
    std::vector<Tool> tools = {
        {"echo", "", "returns n", echoArgs, {{"type", "object"}},
         [](const Json& a, CallContext&) { return toolData({{"n", a["n"]}}); }},
        {"broken", "", "always fails", noArgs, nullptr,
         [](const Json&, CallContext&) { return toolError("it broke; try velmorane doctor"); }},
        {"wait", "", "waits for the gate, reporting progress", noArgs, nullptr,
         [this](const Json&, CallContext& ctx) {
           // Of these three reports two go out: the second repeats 1 and is dropped, and the third
           // has no message text.
           ctx.progress(1, "started");
           ctx.progress(1, "not again: progress must grow");
           ctx.progress(2, "");
           if (!gate.waitOrCancel(*ctx.cancel)) ++cancelledSeen;
           return toolData({{"done", true}});
         }},
    };
    // A limit of 3 lets a test reach it with few calls.
    server = std::make_unique<Server>(std::move(tools), out, Server::Options{.version = "1.2.3", .maxCalls = 3});
  }
  // Cancels whatever a test left running, so a closed gate does not hold it up. A test that has
  // already shut the server down gets true again.
  void TearDown() override { EXPECT_TRUE(server->shutdown(10s)); }
  void initialize() {
    server->handleLine(request(0, "initialize", {{"protocolVersion", "2025-06-18"}, {"capabilities", Json::object()},
                                                 {"clientInfo", {{"name", "t"}, {"version", "1"}}}}));
    server->handleLine(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  }
};

TEST_F(Fixture, LifecycleAndVersionNegotiation) {
  // The order of requests is the point here: a refused request, then ping, then the first
  // initialize, then a second one.
  server->handleLine(request(1, "tools/list"));
  EXPECT_EQ(out.reply(1)["error"]["code"], -32600) << "nothing but ping before initialize";
  server->handleLine(request(2, "ping"));
  EXPECT_EQ(out.reply(2)["result"], Json::object());
  server->handleLine(request(3, "initialize", {{"protocolVersion", "1999-01-01"}}));
  Json init = out.reply(3)["result"];
  EXPECT_EQ(init["protocolVersion"], protocolVersions().front()) << "an unknown version gets the newest";
  EXPECT_EQ(init["capabilities"], Json({{"tools", Json::object()}, {"logging", Json::object()}}));
  EXPECT_EQ(init["serverInfo"]["version"], "1.2.3");
  server->handleLine(request(4, "initialize", {{"protocolVersion", "2025-03-26"}}));
  EXPECT_EQ(out.reply(4)["error"]["code"], -32600) << "a second initialize";
}

TEST_F(Fixture, EchoesASupportedVersion) {
  for (const auto& v : protocolVersions()) {
    Lines fresh;
    // Each version needs its own server, because a session can be initialized only once. The
    // server is destroyed before the output it writes to.
    Server s({}, fresh, {});
    s.handleLine(request(1, "initialize", {{"protocolVersion", v}}));
    EXPECT_EQ(fresh.reply(1)["result"]["protocolVersion"], v);
  }
}

TEST_F(Fixture, RequestsAndTheirErrors) {
  initialize();
  server->handleLine(request(1, "tools/list"));
  Json list = out.reply(1)["result"]["tools"];
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["name"], "echo");
  EXPECT_TRUE(list[0].contains("outputSchema"));
  // "broken" has a null output schema, which the list leaves out.
  EXPECT_FALSE(list[1].contains("outputSchema"));

  server->handleLine(request(2, "resources/list"));
  EXPECT_EQ(out.reply(2)["error"]["code"], -32601);
  // This line and the overlong one below have no id to wait for; they are counted at the end by
  // their null id.
  server->handleLine("{oops");
  server->handleLine(request(3, "logging/setLevel", {{"level", "loud"}}));
  EXPECT_EQ(out.reply(3)["error"]["code"], -32602);
  server->handleLine(request(4, "logging/setLevel", {{"level", "debug"}}));
  EXPECT_EQ(out.reply(4)["result"], Json::object());
  server->handleLine("", true);

  server->handleLine(call(5, "nope", Json::object()));
  EXPECT_EQ(out.reply(5)["error"]["code"], -32602);
  // -1 breaks the minimum of 0. The reply is a result marked as an error, unlike the unknown tool
  // above, which gets a protocol error.
  server->handleLine(call(6, "echo", {{"n", -1}}));
  Json bad = out.reply(6)["result"];
  EXPECT_EQ(bad["isError"], true) << "arguments the schema refuses are the model's to correct";
  EXPECT_EQ(bad["content"][0]["text"], "n: must be at least 0");
  server->handleLine(call(7, "broken", Json::object()));
  EXPECT_EQ(out.reply(7)["result"]["content"][0]["text"], "it broke; try velmorane doctor");
  server->handleLine(call(8, "echo", {{"n", 42}}));
  Json ok = out.reply(8)["result"];
  EXPECT_EQ(ok["structuredContent"], Json({{"n", 42}}));
  EXPECT_FALSE(ok.contains("isError"));
  // The text carries the same data as the structured content, compared after parsing so that its
  // layout doesn't matter.
  EXPECT_EQ(Json::parse(ok["content"][0]["text"].get<std::string>()), Json({{"n", 42}}));

  int parseErrors = 0, tooLong = 0;
  for (const auto& j : out.all())
    if (j.contains("error") && j["id"].is_null()) (j["error"]["code"] == -32700 ? parseErrors : tooLong)++;
  EXPECT_EQ(parseErrors, 1);
  EXPECT_EQ(tooLong, 1);
}

TEST_F(Fixture, ALongCallHoldsUpNothingAndReportsProgress) {
  initialize();
  server->handleLine(call("slow", "wait", Json::object(), "tok"));
  // Seeing a progress message proves the tool is running before the next requests are sent.
  Json first = out.waitFor([](const Json& j) { return j.value("method", "") == "notifications/progress"; });
  EXPECT_EQ(first["params"]["progressToken"], "tok");
  server->handleLine(request(1, "ping"));
  EXPECT_EQ(out.reply(1)["result"], Json::object());
  server->handleLine(call(2, "echo", {{"n", 1}}));
  EXPECT_EQ(out.reply(2)["result"]["structuredContent"]["n"], 1);
  server->handleLine(call("slow", "echo", {{"n", 1}}));
  // The first call is still at the gate, so the first answer under "slow" is the refusal of the
  // second.
  EXPECT_EQ(out.reply("slow")["error"]["code"], -32600) << "the id is in use";
  gate.release();
  // Asks for a result, since the refusal with the same id is already among the lines.
  EXPECT_EQ(out.waitFor([](const Json& j) { return j.contains("result") && j["id"] == "slow"; })["result"]["structuredContent"]["done"], true);
  std::vector<double> progress;
  for (const auto& j : out.all())
    if (j.value("method", "") == "notifications/progress") progress.push_back(j["params"]["progress"]);
  // Both reports are sent before the tool waits at the gate, so they are in by the time its result
  // is.
  EXPECT_EQ(progress, (std::vector<double>{1, 2}));
}

TEST_F(Fixture, CancelledCallsStopAndGetNoReply) {
  initialize();
  // Three calls at the closed gate fill the limit, so the fourth is refused at once.
  server->handleLine(call(1, "wait", Json::object()));
  server->handleLine(call(2, "wait", Json::object()));
  server->handleLine(call(3, "wait", Json::object()));
  server->handleLine(call(4, "wait", Json::object()));
  EXPECT_EQ(out.reply(4)["result"]["isError"], true) << "past the limit of calls at once";
  server->handleLine(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1,"reason":"user"}})");
  // Nothing runs under 99, so this must change nothing.
  server->handleLine(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":99}})");
  EXPECT_TRUE(server->shutdown(10s)) << "the server's end cancels the rest";
  // One call was ended by its notification and two by shutdown(). All three tools saw it, and none
  // may have answered.
  EXPECT_EQ(cancelledSeen, 3);
  for (const auto& j : out.all()) EXPECT_FALSE(j.contains("id") && (j["id"] == 1 || j["id"] == 2 || j["id"] == 3)) << j.dump();
}

}  // namespace
}  // namespace mcp
