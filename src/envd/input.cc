#include "envd/input.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "envd/envelope.h"
#include "envd/remote_process.h"
#include "envd/runner.h"
#include "platform/input.h"

namespace envd {

namespace {

void varint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

size_t varintSize(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    n++;
  }
  return n;
}

// The enveloped StreamInputRequest{data: {input: {stdin: bytes}}}, written
// by hand: the generated code would copy the bytes twice more.
void dataMessage(std::string& out, std::string_view bytes) {
  size_t input = 1 + varintSize(bytes.size()) + bytes.size();  // ProcessInput.stdin = 1
  size_t data = 1 + varintSize(input) + input;                   // DataEvent.input = 2
  size_t msg = 1 + varintSize(data) + data;                      // StreamInputRequest.data = 2
  out.clear();
  out.reserve(5 + msg);
  out += '\0';
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((msg >> shift) & 0xff);
  out += '\x12';
  varint(out, data);
  out += '\x12';
  varint(out, input);
  out += '\x0a';
  varint(out, bytes.size());
  out.append(bytes);
}

// An input failure that only says the command is gone or takes no more
// input: its end event follows and decides the outcome.
bool commandGone(const core::Error& e) {
  std::string code = connectCode(e);
  return code == "not_found" || code == "failed_precondition";
}

}  // namespace

StdinInput::StdinInput() : reader_(std::make_unique<platform::StoppableReader>(0)) {}
StdinInput::~StdinInput() = default;
core::Result<size_t> StdinInput::read(char* buf, size_t cap) { return reader_->read(buf, cap); }
void StdinInput::interrupt() { reader_->stop(); }

core::Result<size_t> StringInput::read(char* buf, size_t cap) {
  size_t n = std::min(cap, data_.size() - at_);
  std::memcpy(buf, data_.data() + at_, n);
  at_ += n;
  return n;
}

InputBody::InputBody(uint32_t pid, Input& in) : in_(in) {
  process::StreamInputRequest start;
  start.mutable_start()->mutable_process()->set_pid(pid);
  pending_ = envelope(0, start.SerializeAsString());
}

core::Result<size_t> InputBody::next(char* buf, size_t cap) {
  if (at_ == pending_.size()) {
    if (ended_) return size_t{0};
    chunk_.resize(chunkSize);
    auto got = in_.read(chunk_.data(), chunk_.size());
    if (!got.ok()) return got.error();
    if (got.value() == 0) {
      ended_ = true;
      return size_t{0};
    }
    sent_ += got.value();
    dataMessage(pending_, std::string_view(chunk_.data(), got.value()));
    at_ = 0;
  }
  size_t n = std::min(cap, pending_.size() - at_);
  std::memcpy(buf, pending_.data() + at_, n);
  at_ += n;
  return n;
}

core::Error sendInput(const ProcessClient& client, uint32_t pid, Input& in, const Context& ctx) {
  auto body = std::make_shared<InputBody>(pid, in);
  // A failure to read the input is reported as itself, not as the
  // transfer error the request becomes.
  auto readError = std::make_shared<core::Error>();
  net::BodySource source = [body, readError](char* buf, size_t cap) -> core::Result<size_t> {
    auto n = body->next(buf, cap);
    if (!n.ok()) *readError = n.error();
    return n;
  };
  process::StreamInputResponse resp;
  core::Error e = client.rpc().clientStream("/process.Process/StreamInput", source, resp, ctx);
  if (*readError) return *readError;
  if (e) return e;
  if (ctx && ctx->cancelled()) return core::Error("context canceled");
  process::CloseStdinRequest close;
  close.mutable_process()->set_pid(pid);
  process::CloseStdinResponse closed;
  return client.rpc().unary("/process.Process/CloseStdin", close, closed, ctx);
}

core::Outcome runWithInput(const api::Computer& computer, const std::string& user, const std::string& command,
                           Input& in, core::Writer* out, core::Writer* err, uint32_t* pidOut) {
  return startWithInput(vmClient(computer, user), commandRequest(command), in, out, err, pidOut);
}

core::Outcome startWithInput(const VMClient& vm, process::StartRequest req, Input& in, core::Writer* out,
                             core::Writer* err, uint32_t* pidOut) {
  ProcessClient client = NewProcessClient(vm, sandboxURL());
  req.set_stdin(true);
  auto output = std::make_shared<net::Cancel>();
  auto stream = startProcess(client, req, Starter::runner, output);
  if (!stream.ok()) return {1, stream.error()};
  const process::ProcessEvent& first = stream.value()->msg().event();
  // The input is addressed by process id: without one it could never be
  // delivered, nor its end announced.
  if (!first.has_start() || first.start().pid() == 0)
    return {1, core::Error("command didn't start: no process id for its input")};
  uint32_t pid = first.start().pid();
  if (pidOut) *pidOut = pid;
  RemoteProcess remote(client, pid);

  auto input = std::make_shared<net::Cancel>();
  std::mutex mu;
  bool ended = false;
  core::Error lost;
  std::thread sender([&] {
    core::Error e = sendInput(client, pid, in, input);
    {
      std::lock_guard lock(mu);
      if (!e || ended || commandGone(e)) return;
      lost = e;
    }
    // The command would wait for the rest for ever, or take what came for
    // all of it: it is ended, in the computer and here.
    remote.end();
    output->cancel();
  });
  core::Outcome result = drain(*stream.value(), out, err);
  remote.settled();
  {
    std::lock_guard lock(mu);
    ended = true;
  }
  in.interrupt();
  input->cancel();
  sender.join();
  if (lost) return {1, core::Error::wrapping("standard input: " + lost.message(), {lost})};
  return result;
}

}  // namespace envd
