/*
 * Turns typed requests into calls on the agent's process procedures: the streaming ones hand back
 * a StartStream, the others a reply or an error. NewProcessClient builds the channel these calls
 * go through, and startProcess adds to Start the wait for the first message, so that its caller
 * gets either a stream with msg() filled or an error that wraps errNotStarted.
 */
#include "envd/process_client.h"

namespace envd {

core::Result<std::unique_ptr<StartStream>> ProcessClient::Start(const process::StartRequest& req,
                                                                const Context& ctx) const {
  auto raw = rpc_.serverStream("/process.Process/Start", req, ctx);
  if (!raw.ok()) return raw.error();
  return std::make_unique<StartStream>(std::move(raw.value()));
}

core::Result<std::unique_ptr<StartStream>> ProcessClient::Connect(const process::ConnectRequest& req,
                                                                  const Context& ctx) const {
  auto raw = rpc_.serverStream("/process.Process/Connect", req, ctx);
  if (!raw.ok()) return raw.error();
  return std::make_unique<StartStream>(std::move(raw.value()));
}

core::Result<process::SendInputResponse> ProcessClient::SendInput(const process::SendInputRequest& req,
                                                                  const Context& ctx) const {
  process::SendInputResponse resp;
  // Keys run as commands: a batch is never typed twice.
  if (core::Error e = rpc_.unary("/process.Process/SendInput", req, resp, ctx, true)) return e;
  return resp;
}

core::Error ProcessClient::SendSignal(uint32_t pid, process::Signal signal, const Context& ctx) const {
  process::SendSignalRequest req;
  req.mutable_process()->set_pid(pid);
  req.set_signal(signal);
  process::SendSignalResponse resp;
  return rpc_.unary("/process.Process/SendSignal", req, resp, ctx);
}

core::Result<process::UpdateResponse> ProcessClient::Update(const process::UpdateRequest& req,
                                                            const Context& ctx) const {
  process::UpdateResponse resp;
  if (core::Error e = rpc_.unary("/process.Process/Update", req, resp, ctx)) return e;
  return resp;
}

ProcessClient NewProcessClient(const VMClient& client, std::string baseURL) {
  while (!baseURL.empty() && baseURL.back() == '/') baseURL.pop_back();
  Channel ch;
  ch.baseURL = std::move(baseURL);
  // The lambda holds its own copy of the transport and doesn't refer to client.
  ch.transport = [t = client.transport](const net::Headers& h) { return t.apply(h); };
  ch.quietLimit = std::chrono::duration_cast<std::chrono::milliseconds>(client.quiet);
  ch.quietError = quietError(client.quiet);
  return ProcessClient(std::move(ch));
}

core::Result<std::unique_ptr<StartStream>> startProcess(const ProcessClient& client, const process::StartRequest& req,
                                                        Starter who, const Context& ctx) {
  // The cause is wrapped beside errNotStarted, so a caller can test for either with core::is.
  auto notStarted = [](const std::string& sep, const core::Error& cause) {
    return core::Error::wrapping(core::errNotStarted().message() + sep + cause.message(), {core::errNotStarted(), cause});
  };
  auto stream = client.Start(req, ctx);
  if (!stream.ok()) return notStarted(": ", stream.error());
  // An opened stream can still end before its first message. err() is empty if it simply ended,
  // and "no response" then serves as the cause.
  if (!stream.value()->receive()) {
    core::Error cause = stream.value()->err() ? stream.value()->err() : core::Error("no response");
    return notStarted(who == Starter::shell ? ": shell: " : ": ", cause);
  }
  return std::move(stream.value());
}

}  // namespace envd
