#include "mcp/remote_command.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "envd/input.h"
#include "envd/process_client.h"
#include "envd/runner.h"
#include "envd/vm.h"

namespace mcp {

namespace {

using namespace std::chrono_literals;

// How often output so far goes out as progress.
constexpr auto progressEvery = 250ms;
// How long an ended process's stream may take to say so before it is let go.
constexpr auto endGrace = 5s;

}  // namespace

core::Error runCommand(const api::Computer& computer, const CommandSpec& spec, CallContext& ctx, CommandResult& result) {
  envd::ProcessClient client = envd::NewProcessClient(envd::vmClient(computer, "user"), envd::sandboxURL());
  process::StartRequest req = envd::commandRequest(spec.line);
  auto& envs = *req.mutable_process()->mutable_envs();
  for (const auto& [k, v] : spec.env) envs[k] = v;
  if (!spec.cwd.empty()) req.mutable_process()->set_cwd(spec.cwd);
  req.set_stdin(spec.input.has_value());

  auto stream = std::make_shared<net::Cancel>();
  if (ctx.cancel->cancelled()) {
    result.stopped = true;
    return core::Error("cancelled");
  }
  auto started = envd::startProcess(client, req, envd::Starter::runner, stream);
  if (!started.ok()) return started.error();
  envd::StartStream& events = *started.value();
  const process::ProcessEvent& first = events.msg().event();
  uint32_t pid = first.has_start() ? first.start().pid() : 0;

  std::mutex mu;
  std::condition_variable cv;
  bool done = false, stopAsked = false;
  int hook = ctx.cancel->onCancel([&] {
    std::lock_guard lock(mu);
    stopAsked = true;
    cv.notify_all();
  });

  // The time limit and a stop: the process is killed first, so that the
  // stream brings its end and the output up to it; a stream that does not
  // is let go after a grace period.
  std::thread watchdog([&] {
    std::unique_lock lock(mu);
    auto deadline = std::chrono::steady_clock::now() + spec.timeout;
    if (!cv.wait_until(lock, deadline, [&] { return done || stopAsked; })) result.timedOut = true;
    if (done) return;
    result.stopped = stopAsked;
    lock.unlock();
    bool killed = pid && !client.SendSignal(pid, process::SIGNAL_SIGKILL);
    lock.lock();
    if (!killed || !cv.wait_for(lock, endGrace, [&] { return done; })) stream->cancel();
  });

  std::thread ticker([&] {
    std::unique_lock lock(mu);
    uint64_t reported = 0;
    while (!cv.wait_for(lock, progressEvery, [&] { return done; })) {
      uint64_t now = result.out.total() + result.err.total();
      if (now == reported) continue;
      reported = now;
      std::string recent = result.out.takeRecent() + result.err.takeRecent();
      lock.unlock();
      if (ctx.progress) ctx.progress(static_cast<double>(now), recent);
      lock.lock();
    }
  });

  std::thread sender;
  auto inputCancel = std::make_shared<net::Cancel>();
  envd::StringInput input(spec.input.value_or(""));
  if (spec.input && pid) sender = std::thread([&] { (void)envd::sendInput(client, pid, input, inputCancel); });

  core::Outcome end = envd::drain(events, &result.out, &result.err);
  {
    std::lock_guard lock(mu);
    done = true;
    cv.notify_all();
  }
  ctx.cancel->forget(hook);
  watchdog.join();
  ticker.join();
  inputCancel->cancel();
  if (sender.joinable()) sender.join();

  if (result.timedOut || result.stopped) {
    // Killed on purpose: its exit code says only that.
    return {};
  }
  if (end.err) return end.err;
  result.exitCode = end.code;
  return {};
}

}  // namespace mcp
