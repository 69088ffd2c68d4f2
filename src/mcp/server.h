#pragma once
// The protocol's server side, apart from how bytes arrive: the lifecycle
// (initialize, ping, logging level), the tool list, and tool calls, each on
// a task of its own so that a long call holds up neither the others nor
// the protocol's own requests. Every line goes out whole under one lock.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/writer.h"
#include "mcp/jsonrpc.h"

namespace mcp {

// The revisions this server speaks, newest first.
const std::vector<std::string>& protocolVersions();

// Set once, from any task, when a call is to stop: the client cancelled it
// or the server is ending. Callbacks registered before run at that moment;
// one registered after runs at once. A callback must not call back into
// its Cancellation.
class Cancellation {
 public:
  void cancel();
  bool cancelled() const;
  // Runs f on cancellation; returns an id for forget().
  int onCancel(std::function<void()> f);
  void forget(int id);

 private:
  mutable std::mutex mu_;
  bool cancelled_ = false;
  int next_ = 0;
  std::map<int, std::function<void()>> callbacks_;
};

// What a running tool may use besides its arguments.
struct CallContext {
  // Reports progress when the request asked for it (a no-op otherwise).
  // progress must grow from one report to the next.
  std::function<void(double progress, const std::string& message)> progress;
  std::shared_ptr<Cancellation> cancel;
};

struct ToolResult {
  core::Json content = core::Json::array();
  core::Json structured;  // null when the tool returns no data
  bool isError = false;
};

// A failed tool call: the message is what the model reads.
ToolResult toolError(const std::string& message);
// Data as the result: the structured content, and the same as JSON text
// for clients that read only the content.
ToolResult toolData(const core::Json& data);

struct Tool {
  std::string name;
  std::string title;
  std::string description;
  core::Json inputSchema;
  core::Json outputSchema;  // null for a tool that returns no data
  std::function<ToolResult(const core::Json& args, CallContext& ctx)> run;
};

class Server {
 public:
  struct Options {
    std::string name = "velmorane";
    std::string version;
    size_t maxCalls = 32;  // calls running at once; more are refused
  };
  Server(std::vector<Tool> tools, core::Writer& out, Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // One line from the client; tooLong when it was cut off unread.
  void handleLine(std::string_view line, bool tooLong = false);
  // Cancels every call still running and waits up to grace for them to end
  // (ending the remote processes they started); true when all ended.
  bool shutdown(std::chrono::milliseconds grace);
  // Sends a log message at level when the client's level lets it through.
  void log(const std::string& level, const std::string& text);

 private:
  void send(const std::string& line);
  void handleRequest(const Message& m);
  void call(const core::Json& id, const core::Json& params);
  core::Json initializeResult(const core::Json& params);
  core::Json toolList() const;

  std::vector<Tool> tools_;
  core::Writer& out_;
  Options options_;
  std::mutex outMu_;

  std::mutex mu_;  // guards what follows
  std::condition_variable ended_;
  bool initialized_ = false;
  bool stopping_ = false;
  int logLevel_;
  // Calls running, by the encoded request id.
  std::map<std::string, std::shared_ptr<Cancellation>> running_;
  size_t tasks_ = 0;
  // Every call's thread is joined, never let go: a thread still ending as
  // the process exits would lose its TLS library state.
  std::map<uint64_t, std::thread> threads_;
  std::vector<std::thread> finished_;
  uint64_t nextThread_ = 0;
  void joinFinished();
};

}  // namespace mcp
