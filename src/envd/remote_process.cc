#include "envd/remote_process.h"

#include "envd/time_limit.h"

namespace envd {

RemoteProcess::RemoteProcess(ProcessClient client, uint32_t pid) : client_(std::move(client)), pid_(pid) {
  onInterrupt_.set([this] { end(); });
}

RemoteProcess::~RemoteProcess() { settled(); }

void RemoteProcess::settled() {
  std::lock_guard lock(mu_);
  settled_ = true;
  cv_.notify_all();
}

core::Error RemoteProcess::signal(process::Signal sig) {
  TimeLimit limit(callLimit);
  return client_.SendSignal(pid_, sig, limit.ctx());
}

void RemoteProcess::end() {
  // A process that is gone already answers "not found": nothing more to do.
  if (core::Error e = signal(process::SIGNAL_SIGTERM); e && connectCode(e) == "not_found") return;
  {
    // What it started in the background may still hold its input open.
    process::CloseStdinRequest req;
    req.mutable_process()->set_pid(pid_);
    process::CloseStdinResponse resp;
    TimeLimit limit(callLimit);
    (void)client_.rpc().unary("/process.Process/CloseStdin", req, resp, limit.ctx());
  }
  std::unique_lock lock(mu_);
  if (cv_.wait_for(lock, grace, [this] { return settled_; })) return;
  lock.unlock();
  (void)signal(process::SIGNAL_SIGKILL);
}

}  // namespace envd
