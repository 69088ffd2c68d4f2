#pragma once
// The client of the agent's process service, and the start of a process
// that the shell and the command runner share.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/error.h"
#include "envd/connect.h"
#include "envd/output_view.h"
#include "envd/process_messages.h"
#include "envd/vm.h"

namespace envd {

// A cancellable scope for calls; null means never cancelled.
using Context = std::shared_ptr<net::Cancel>;

// The replies of Start, one event at a time.
class StartStream {
 public:
  explicit StartStream(std::unique_ptr<ServerStream> raw) : raw_(std::move(raw)) { heard(); }
  // Takes the next message into msg(); false at the end or on failure.
  bool receive() {
    bool got = raw_->receive(msg_);
    if (got) heard();
    return got;
  }
  // Calls each for every further message until each returns false or the
  // stream ends; the stream is closed then. An output event comes as a view
  // of its bytes where they lie (valid during the call), msg() left as it
  // was; any other message comes in msg(), with a null view. idle is called
  // before the stream waits for more.
  void receiveAll(const std::function<bool(const OutputView* output)>& each,
                  const std::function<void()>& idle = {}) {
    OutputView view;
    bool viewed = false;
    raw_->receiveAll(
        msg_,
        [&] {
          heard();
          bool more = each(viewed ? &view : nullptr);
          viewed = false;
          return more;
        },
        [&](std::string_view payload) { return viewed = outputView(payload, view); }, idle);
  }
  // When the last message came, keepalives included; read from any task.
  std::chrono::steady_clock::time_point lastHeard() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(heardAt_.load()));
  }
  const process::StartResponse& msg() const { return msg_; }
  // What ended the stream; empty when it simply ended.
  const core::Error& err() const { return raw_->err(); }
  void close() { raw_->close(); }

 private:
  void heard() { heardAt_.store(std::chrono::steady_clock::now().time_since_epoch().count()); }

  std::unique_ptr<ServerStream> raw_;
  process::StartResponse msg_;
  std::atomic<std::chrono::steady_clock::rep> heardAt_{0};
};

class ProcessClient {
 public:
  explicit ProcessClient(Channel channel) : rpc_(std::move(channel)) {}

  core::Result<std::unique_ptr<StartStream>> Start(const process::StartRequest& req, const Context& ctx = nullptr) const;
  // Sent once at most: a failure wraps errNotDelivered() only when the
  // input can't have arrived.
  core::Result<process::SendInputResponse> SendInput(const process::SendInputRequest& req,
                                                     const Context& ctx = nullptr) const;
  // Follows a process already running from now on: its start event, then
  // its output and end. Read as a Start stream: both replies are one
  // ProcessEvent in field 1, the same bytes on the wire.
  core::Result<std::unique_ptr<StartStream>> Connect(const process::ConnectRequest& req,
                                                     const Context& ctx = nullptr) const;
  // Signals a running process (its whole process group, as the agent
  // does it); the way to end one whose stream was let go.
  core::Error SendSignal(uint32_t pid, process::Signal signal, const Context& ctx = nullptr) const;
  core::Result<process::UpdateResponse> Update(const process::UpdateRequest& req, const Context& ctx = nullptr) const;

  const Client& rpc() const { return rpc_; }

 private:
  Client rpc_;
};

// The client for calls through client at baseURL, trailing slashes dropped.
ProcessClient NewProcessClient(const VMClient& client, std::string baseURL);

// Who starts a process: their errors read differently.
enum class Starter { runner, shell };

// Calls Start and takes the first message (left in the stream's msg()).
// Every failure up to that message wraps errNotStarted.
core::Result<std::unique_ptr<StartStream>> startProcess(const ProcessClient& client, const process::StartRequest& req,
                                                        Starter who, const Context& ctx = nullptr);

}  // namespace envd
