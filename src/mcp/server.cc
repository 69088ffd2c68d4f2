/*
 * Answers protocol lines and runs tool calls on their own threads. handleLine() parses a line and
 * answers most requests at once; call() checks the arguments, enters the call in running_ and
 * starts a thread that runs the tool, replies and hands its own handle to finished_ for joining.
 * mu_ guards the session and call state and outMu_ the output. Where both are held, mu_ is taken
 * first. Cancelling goes through the Cancellation shared by running_ and the tool, and shutdown()
 * cancels everything and waits for the count of tasks to reach zero.
 */
#include "mcp/server.h"

#include <thread>

#include "core/format.h"
#include "mcp/jsonrpc.h"
#include "mcp/schema.h"

namespace mcp {

namespace {

// Ordered from least to most severe; the position is the rank that log() compares.
const std::vector<std::string>& levels() {
  static const std::vector<std::string> l = {"debug", "info", "notice", "warning", "error", "critical", "alert", "emergency"};
  return l;
}

int levelIndex(const std::string& level) {
  for (size_t i = 0; i < levels().size(); ++i)
    if (levels()[i] == level) return static_cast<int>(i);
  return -1;
}

}  // namespace

const std::vector<std::string>& protocolVersions() {
  // initializeResult() falls back to the first entry, so the order matters.
  static const std::vector<std::string> v = {"2025-11-25", "2025-06-18", "2025-03-26"};
  return v;
}

void Cancellation::cancel() {
  // Under the lock, so that once forget() returns its callback is not
  // running, nor will be.
  std::lock_guard lock(mu_);
  // A second cancel finds the flag set and returns, so callbacks run once at most.
  if (cancelled_) return;
  cancelled_ = true;
  for (auto& [id, f] : callbacks_) f();
  callbacks_.clear();
}

bool Cancellation::cancelled() const {
  std::lock_guard lock(mu_);
  return cancelled_;
}

int Cancellation::onCancel(std::function<void()> f) {
  {
    std::lock_guard lock(mu_);
    if (!cancelled_) {
      // Ids start at 0, so the -1 returned for a late registration matches no entry, and passing
      // it to forget() does nothing.
      callbacks_[next_] = std::move(f);
      return next_++;
    }
  }
  // Runs after the lock is released. cancel() will not run this one, as it was never stored.
  f();
  return -1;
}

void Cancellation::forget(int id) {
  std::lock_guard lock(mu_);
  callbacks_.erase(id);
}

ToolResult toolError(const std::string& message) {
  ToolResult r;
  r.content.push_back({{"type", "text"}, {"text", message}});
  r.isError = true;
  return r;
}

ToolResult toolData(const core::Json& data) {
  ToolResult r;
  r.content.push_back({{"type", "text"}, {"text", core::encodeJSON(data, 2)}});
  r.structured = data;
  return r;
}

// Starts at "warning", so debug, info and notice messages are dropped until the client sets a
// lower level.
Server::Server(std::vector<Tool> tools, core::Writer& out, Options options)
    : tools_(std::move(tools)), out_(out), options_(std::move(options)), logLevel_(levelIndex("warning")) {}

// The call threads use this object's members, so they are cancelled and waited for before those
// members go.
Server::~Server() { (void)shutdown(std::chrono::hours(24)); }

void Server::joinFinished() {
  std::vector<std::thread> done;
  {
    std::lock_guard lock(mu_);
    // The handles are taken out under the lock but joined after it is released, so waiting for a
    // thread's last steps does not hold up other users of mu_.
    done.swap(finished_);
  }
  for (auto& t : done) t.join();
}

// Some callers hold mu_ here, so this must not take mu_ itself.
void Server::send(const std::string& line) {
  std::lock_guard lock(outMu_);
  // A client that went away reads nothing more; the server ends when its
  // input does.
  (void)out_.write(line + "\n");
}

void Server::log(const std::string& level, const std::string& text) {
  int at = levelIndex(level);
  {
    std::lock_guard lock(mu_);
    // An unknown level has index -1, which is below any level that can be set, so its message is
    // dropped.
    if (!initialized_ || at < logLevel_) return;
  }
  send(notificationLine("notifications/message", {{"level", level}, {"logger", "velmorane"}, {"data", text}}));
}

void Server::handleLine(std::string_view line, bool tooLong) {
  if (tooLong) {
    // The id is null because the line was not read far enough to know it.
    send(errorLine(nullptr, invalidRequest, "invalid request: the line is too long to read; send smaller messages"));
    return;
  }
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;  // a blank line carries nothing
  Message m = parseMessage(line);
  switch (m.kind) {
    case Message::Kind::invalid:
      send(errorLine(m.id, m.code, m.error));
      return;
    case Message::Kind::response:
      return;  // this server asks nothing of the client
    case Message::Kind::notification:
      if (m.method == "notifications/cancelled" && m.params.is_object() && m.params.contains("requestId")) {
        // The shared pointer keeps the Cancellation alive after mu_ is released, even if the call
        // ends meanwhile. cancel() runs callbacks, which should not run while mu_ is held. An id
        // that is not running is ignored.
        std::shared_ptr<Cancellation> c;
        {
          std::lock_guard lock(mu_);
          auto it = running_.find(core::encodeJSON(m.params["requestId"], -1));
          if (it != running_.end()) c = it->second;
        }
        if (c) c->cancel();
      }
      return;  // notifications/initialized and the rest need nothing
    case Message::Kind::request:
      handleRequest(m);
      return;
  }
}

// Expects protocolVersion, if present, to be a string, which handleRequest() has tested. An
// unknown version is answered with the newest one, not with an error.
core::Json Server::initializeResult(const core::Json& params) {
  std::string asked = params.value("protocolVersion", "");
  std::string version = protocolVersions().front();
  for (const auto& v : protocolVersions())
    if (v == asked) version = v;
  core::Json r = core::Json::object();
  r["protocolVersion"] = version;
  // These match the tools and logging methods in handleRequest(); another group of methods would
  // have to be announced here too.
  r["capabilities"] = {{"tools", core::Json::object()}, {"logging", core::Json::object()}};
  r["serverInfo"] = {{"name", options_.name}, {"title", "velmorane"}, {"version", options_.version}};
  r["instructions"] =
      "Tools for real Linux computers on the velmorane service: list_computers first, create_computer when none "
      "fits, then exec, read_file/write_file, upload/download and, on large computers, the desktop tools "
      "(screenshot, click, move, type, press, scroll, launch).";
  return r;
}

core::Json Server::toolList() const {
  core::Json list = core::Json::array();
  for (const Tool& t : tools_) {
    core::Json j = core::Json::object();
    j["name"] = t.name;
    if (!t.title.empty()) j["title"] = t.title;
    j["description"] = t.description;
    j["inputSchema"] = t.inputSchema;
    if (!t.outputSchema.is_null()) j["outputSchema"] = t.outputSchema;
    list.push_back(std::move(j));
  }
  return {{"tools", list}};
}

void Server::handleRequest(const Message& m) {
  const core::Json params = m.params.is_null() ? core::Json::object() : m.params;
  if (m.method == "ping") {
    send(resultLine(m.id, core::Json::object()));
    return;
  }
  if (m.method == "initialize") {
    {
      std::lock_guard lock(mu_);
      if (initialized_) {
        send(errorLine(m.id, invalidRequest, "invalid request: the session is already initialized"));
        return;
      }
    }
    if (!params.contains("protocolVersion") || !params["protocolVersion"].is_string()) {
      send(errorLine(m.id, invalidParams, "invalid params: initialize needs protocolVersion"));
      return;
    }
    core::Json result = initializeResult(params);
    {
      std::lock_guard lock(mu_);
      // Set only once the parameters are accepted, so a client whose initialize was refused can
      // send it again.
      initialized_ = true;
    }
    send(resultLine(m.id, result));
    return;
  }
  {
    // ping and initialize are answered above; every other request, unknown methods included, is
    // refused until the session is initialized.
    std::lock_guard lock(mu_);
    if (!initialized_) {
      send(errorLine(m.id, invalidRequest, "invalid request: the session is not initialized; send initialize first"));
      return;
    }
  }
  if (m.method == "tools/list") {
    send(resultLine(m.id, toolList()));
    return;
  }
  if (m.method == "tools/call") {
    call(m.id, params);
    return;
  }
  if (m.method == "logging/setLevel") {
    // A missing level, one that is not a string and an unknown name all become -1 and get the same
    // error.
    int at = params.contains("level") && params["level"].is_string() ? levelIndex(params["level"].get<std::string>()) : -1;
    if (at < 0) {
      send(errorLine(m.id, invalidParams, "invalid params: level is one of debug, info, notice, warning, error, critical, alert, emergency"));
      return;
    }
    {
      std::lock_guard lock(mu_);
      logLevel_ = at;
    }
    send(resultLine(m.id, core::Json::object()));
    return;
  }
  send(errorLine(m.id, methodNotFound, "method not found: " + m.method));
}

void Server::call(const core::Json& id, const core::Json& params) {
  if (!params.contains("name") || !params["name"].is_string()) {
    send(errorLine(id, invalidParams, "invalid params: tools/call needs the tool's name"));
    return;
  }
  std::string name = params["name"].get<std::string>();
  // Points into tools_, which does not change after construction, so the call's thread can go on
  // using it.
  const Tool* tool = nullptr;
  for (const Tool& t : tools_)
    if (t.name == name) tool = &t;
  if (!tool) {
    send(errorLine(id, invalidParams, "invalid params: unknown tool " + core::quote(name) + "; tools/list names them"));
    return;
  }
  core::Json args = params.contains("arguments") && !params["arguments"].is_null() ? params["arguments"] : core::Json::object();
  if (!args.is_object()) {
    send(errorLine(id, invalidParams, "invalid params: arguments must be an object"));
    return;
  }
  // Arguments that don't fit the schema are the model's to correct: a tool
  // error says what is wrong.
  if (core::Error e = validate(tool->inputSchema, args)) {
    send(resultLine(id, {{"content", toolError(e.message()).content}, {"isError", true}}));
    return;
  }

  // The encoded form keeps the number 1 and the string "1" apart, so both can run at once. The
  // cancel notification looks calls up by the same encoding.
  std::string key = core::encodeJSON(id, -1);
  auto cancel = std::make_shared<Cancellation>();
  {
    // The tests and the entry happen under one lock, so two calls can't take the same id or the
    // last free place. Once stopping_ is set no call is added, so the count shutdown() waits on
    // can only fall.
    std::lock_guard lock(mu_);
    if (stopping_) return;
    if (running_.count(key)) {
      send(errorLine(id, invalidRequest, "invalid request: a call with this id is still running"));
      return;
    }
    if (running_.size() >= options_.maxCalls) {
      ToolResult busy = toolError(core::format("%d calls are running already; wait for one to end, then try again",
                                               static_cast<int>(options_.maxCalls)));
      send(resultLine(id, {{"content", busy.content}, {"isError", true}}));
      return;
    }
    running_[key] = cancel;
    ++tasks_;
  }
  // Threads that have ended are joined whenever a new call is accepted, so they don't pile up in a
  // long session.
  joinFinished();

  core::Json token = nullptr;
  if (params.contains("_meta") && params["_meta"].is_object() && params["_meta"].contains("progressToken")) {
    const core::Json& t = params["_meta"]["progressToken"];
    if (t.is_string() || t.is_number_integer() || t.is_number_unsigned()) token = t;
  }

  // Held until the handle is stored in threads_. A quick tool could otherwise finish and look for
  // its own entry before it was there.
  std::lock_guard threadsLock(mu_);
  uint64_t serial = nextThread_++;
  threads_[serial] = std::thread([this, tool, id, key, args, token, cancel, serial] {
    CallContext ctx;
    ctx.cancel = cancel;
    double last = 0;
    // last lives in the closure and is kept between reports. It starts at 0, so reports of 1, 1
    // and 2 send 1 and 2, and a report of 0 sends nothing.
    ctx.progress = [this, token, cancel, last](double progress, const std::string& message) mutable {
      if (token.is_null() || progress <= last || cancel->cancelled()) return;
      last = progress;
      core::Json p = {{"progressToken", token}, {"progress", progress}};
      if (!message.empty()) p["message"] = message;
      send(notificationLine("notifications/progress", p));
    };
    ToolResult r;
    // An exception that left the thread's function would end the whole process, so it becomes a
    // tool error.
    try {
      r = tool->run(args, ctx);
    } catch (const std::exception& e) {
      r = toolError(std::string("internal error: ") + e.what());
    } catch (...) {
      r = toolError("internal error");
    }
    // A cancelled request gets no answer: the client has stopped waiting.
    if (!cancel->cancelled()) {
      core::Json result = {{"content", r.content}};
      if (!r.structured.is_null()) result["structuredContent"] = r.structured;
      if (r.isError) result["isError"] = true;
      send(resultLine(id, result));
    }
    std::lock_guard lock(mu_);
    running_.erase(key);
    --tasks_;
    // A thread can't join itself, so it leaves its handle in finished_. The move comes before the
    // erase because destroying a handle that is still joinable ends the process.
    auto self = threads_.find(serial);
    finished_.push_back(std::move(self->second));
    threads_.erase(self);
    ended_.notify_all();
  });
}

bool Server::shutdown(std::chrono::milliseconds grace) {
  std::vector<std::shared_ptr<Cancellation>> all;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (auto& [key, c] : running_) all.push_back(c);
  }
  // Done without mu_, which the ending calls need to remove themselves.
  for (auto& c : all) c->cancel();
  {
    std::unique_lock lock(mu_);
    // A task drops the count and moves its handle to finished_ under the same lock, so at zero
    // joinFinished() finds all remaining handles. On a timeout the calls keep running and
    // shutdown() can be called again.
    if (!ended_.wait_for(lock, grace, [&] { return tasks_ == 0; })) return false;
  }
  joinFinished();
  return true;
}

}  // namespace mcp
