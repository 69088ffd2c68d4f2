#include "shell/session.h"

#include <memory>
#include <mutex>

#include "cmdkit/options.h"
#include "core/env.h"
#include "core/writer.h"
#include "envd/process_client.h"
#include "envd/runner.h"
#include "envd/vm.h"
#include "shell/broken_pipe.h"
#include "shell/handover.h"
#include "shell/input_pump.h"
#include "shell/predictor.h"
#include "shell/raw_guard.h"
#include "shell/resize_watch.h"
#include "shell/sign_in.h"

namespace shell {

namespace {

// Standard output that ends the shell once it can't be written (its reader
// has gone): the computer's output would have nowhere to go, while keys
// typed blind would still reach the computer. Written from the main task,
// the reader task (a drawn key) and the predictor's expiry.
class EndingOutput : public core::Writer {
 public:
  EndingOutput(core::Writer& out, envd::Context ctx) : out_(out), ctx_(std::move(ctx)) {}

  core::Error write(std::string_view data) override {
    core::Error e = out_.write(data);
    if (e) {
      std::lock_guard<std::mutex> lock(mu_);
      if (!failed_) failed_ = e;
      ctx_->cancel();  // the stream's next read fails, and drain returns
    }
    return e;
  }

  core::Error failed() {
    std::lock_guard<std::mutex> lock(mu_);
    return failed_;
  }

 private:
  core::Writer& out_;
  envd::Context ctx_;
  std::mutex mu_;
  core::Error failed_;
};

}  // namespace

process::StartRequest shellRequest(const std::vector<std::string>& command, platform::TermSize size) {
  process::StartRequest req;
  process::ProcessConfig* p = req.mutable_process();
  p->set_cmd("/bin/bash");
  p->add_args("-l");
  if (!command.empty()) {
    p->add_args("-c");
    p->add_args(cmdkit::shellJoin(command));
  }
  std::string term = core::getEnv("TERM");
  (*p->mutable_envs())["TERM"] = term.empty() ? "xterm-256color" : term;
  envd::withForwarded(*p->mutable_envs());
  auto* s = req.mutable_pty()->mutable_size();
  s->set_cols(static_cast<uint32_t>(size.cols));
  s->set_rows(static_cast<uint32_t>(size.rows));
  return req;
}

core::Outcome shell(const api::Computer& c, const std::vector<std::string>& command) {
  const int in = 0;
  envd::ProcessClient client = envd::NewProcessClient(envd::vmClient(c, "user"), envd::sandboxURL());
  auto ctx = std::make_shared<net::Cancel>();
  platform::TermSize size = platform::terminalSize(in).value_or(platform::TermSize{80, 24});

  auto started = envd::startProcess(client, shellRequest(command, size), envd::Starter::shell, ctx);
  if (!started.ok()) {
    ctx->cancel();
    return {1, started.error()};
  }
  envd::StartStream& stream = *started.value();
  const auto& first = stream.msg().event();
  process::ProcessSelector selector;
  selector.set_pid(first.has_start() ? first.start().pid() : 0);

  brokenPipeAsError();
  auto out = std::make_shared<EndingOutput>(core::stdoutWriter(), ctx);
  std::unique_ptr<RawGuard> rawMode = RawGuard::enter(in);
  // Prediction draws on a terminal it controls; without raw mode the
  // terminal echoes by itself and output goes straight through.
  std::shared_ptr<Predictor> predictor = rawMode ? makePredictor(*out) : nullptr;
  if (predictor) predictor->startExpiry();

  std::unique_ptr<ResizeWatch> resizes = ResizeWatch::start(in, size, [&](platform::TermSize now) {
    process::UpdateRequest u;
    *u.mutable_process() = selector;
    auto* s = u.mutable_pty()->mutable_size();
    s->set_cols(static_cast<uint32_t>(now.cols));
    s->set_rows(static_cast<uint32_t>(now.rows));
    (void)client.Update(u, ctx);  // a lost resize only leaves the old size
  });

  InputPump keyboard(
      // The reader can be left running past this call, so it holds the
      // predictor and the output it draws on.
      in, [predictor, out](std::string_view keys) { if (predictor) predictor->key(keys); },
      [&](const std::string& bytes) {
        process::SendInputRequest r;
        *r.mutable_process() = selector;
        r.mutable_input()->set_pty(bytes);
        auto sent = client.SendInput(r, ctx);
        return sent.ok() ? core::Error() : sent.error();
      });

  // Links go past the predictor: its drawing must not mix with notices.
  Handover handover(predictor ? static_cast<core::Writer&>(*predictor) : *out, signIn(*out, c));

  core::Outcome result = envd::drain(stream, &handover, &core::stderrWriter());
  if (core::Error closed = out->failed()) result = {1, core::Error::wrap("standard output", closed)};

  // The terminal comes back first, whatever the rest does. Cancelling ends
  // a resize or a key send still in flight (neither has a time limit), so
  // the tasks that make them can be waited for.
  if (rawMode) rawMode->restore();
  ctx->cancel();
  if (resizes) resizes->stop();
  if (predictor) predictor->stopExpiry();
  stream.close();
  keyboard.stop();
  return result;
}

}  // namespace shell
