#include "shell/attachment.h"

#include <cstdlib>
#include <optional>
#include <utility>

#include "core/clock.h"
#include "core/format.h"
#include "core/writer.h"
#include "envd/runner.h"
#include "envd/vm.h"
#include "platform/broken_pipe.h"
#include "platform/raw_guard.h"
#include "platform/resize_watch.h"
#include "shell/backoff.h"
#include "shell/handover.h"
#include "shell/input_pump.h"
#include "shell/predictor.h"
#include "shell/session.h"
#include "shell/sign_in.h"

namespace shell {

using namespace std::chrono_literals;

// Standard output that ends the shell once it can't be written (its reader
// has gone): the computer's output would have nowhere to go, while keys
// typed blind would still reach the computer. Written from the main task,
// the reader task (a drawn key, the escapes' list) and the predictor's expiry.
class EndingOutput : public core::Writer {
 public:
  EndingOutput(core::Writer& out, std::function<void()> onFailure) : out_(out), onFailure_(std::move(onFailure)) {}

  core::Error write(std::string_view data) override {
    core::Error e = out_.write(data);
    if (e) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (!failed_) failed_ = e;
      }
      onFailure_();
    }
    return e;
  }

  core::Error failed() {
    std::lock_guard<std::mutex> lock(mu_);
    return failed_;
  }

 private:
  core::Writer& out_;
  std::function<void()> onFailure_;
  std::mutex mu_;
  core::Error failed_;
};

namespace {

// The agent answered for a process that is not the shell's.
const core::Error& errOtherProcess() {
  static const core::Error e("the computer answered for another process");
  return e;
}

// Coming back found no shell to come back to.
core::Error shellGone(const core::Error& cause) {
  static const core::Error gone("the shell ended while the connection was down");
  return cause ? core::Error::wrapping(gone.message(), {gone, cause}) : gone;
}

core::Error update(const envd::ProcessClient& client, const envd::Context& ctx, uint32_t pid, platform::TermSize size) {
  process::UpdateRequest u;
  u.mutable_process()->set_pid(pid);
  auto* s = u.mutable_pty()->mutable_size();
  s->set_cols(static_cast<uint32_t>(size.cols));
  s->set_rows(static_cast<uint32_t>(size.rows));
  auto done = client.Update(u, ctx);
  return done.ok() ? core::Error() : done.error();
}

}  // namespace

Attachment::Attachment(api::Computer c, Recover recover)
    : computer_(std::move(c)), recover_(std::move(recover)), reconnectFor_(reconnectLimit()), quiet_(envd::quietLimit()) {}

Attachment::~Attachment() {
  if (nudger_.joinable()) nudger_.join();
  if (watchdog_.joinable()) watchdog_.join();
}

core::Outcome Attachment::run(const std::vector<std::string>& command) {
  const int in = 0;
  size_ = platform::terminalSize(in).value_or(platform::TermSize{80, 24});
  std::shared_ptr<Link> first = newLink();
  auto started = envd::startProcess(first->client, shellRequest(command, size_), envd::Starter::shell, first->ctx);
  if (!started.ok()) {
    first->ctx->cancel();
    return {1, started.error()};
  }
  std::unique_ptr<envd::StartStream> stream = std::move(started.value());
  const auto& event = stream->msg().event();
  pid_ = event.has_start() ? event.start().pid() : 0;

  platform::brokenPipeAsError();
  out_ = std::make_shared<EndingOutput>(core::stdoutWriter(), [this] { endNow(); });
  raw_ = platform::RawGuard::enter(in);
  // Prediction draws on a terminal it controls, and escapes are keys typed
  // at one; without raw mode the terminal echoes by itself, and input from
  // a file is passed on as it is.
  if (raw_) {
    predictor_ = makePredictor(*out_);
    escapes_ = Escapes(escapeFromEnv());
  }
  if (predictor_) predictor_->startExpiry();
  resizes_ = platform::ResizeWatch::start(in, size_, [this](platform::TermSize now) { resize(now); });
  keyboard_ = std::make_unique<InputPump>(
      in, [this](std::string& keys) { onKeys(keys); }, [this](const std::string& keys) { return send(keys); });
  // Links go past the predictor: its drawing must not mix with notices.
  Handover handover(predictor_ ? static_cast<core::Writer&>(*predictor_) : *out_, signIn(*out_, computer_));

  watchdog_ = std::thread([this] { watch(); });
  core::Outcome result;
  bool reattached = false;
  for (;;) {
    {
      std::lock_guard lock(mu_);
      followed_ = stream.get();
    }
    // After a reattach the agent sends the end at once for a process that
    // ended meanwhile; anything else first shows it alive, unless the
    // resize nudge has already.
    bool first = reattached;
    std::optional<process::ProcessEvent::EndEvent> endedAway;
    auto seen = [&](const process::ProcessEvent* ev) {
      if (!std::exchange(first, false)) return;
      bool proven;
      {
        std::lock_guard lock(mu_);
        proven = !unproven_;
      }
      if (ev && ev->has_end() && !proven) endedAway = ev->end();
      else alive();
    };
    result = envd::drain(*stream, &handover, &core::stderrWriter(), seen);
    {
      std::lock_guard lock(mu_);
      followed_ = nullptr;
      // The stream was cancelled here, for a reason better than "canceled".
      if (dropped_ && core::is(result.err, envd::errStreamLost()))
        result.err = core::Error::wrapping(dropped_.message(), {dropped_, envd::errStreamLost()});
      dropped_ = {};
    }
    stream->close();
    if (endedAway) {
      // One that exited on its own has its code to give; one that was
      // ended (the service ends some with their connection) has none.
      if (endedAway->exited()) notice(shellGone({}).message());
      else result = {1, shellGone({})};
      break;
    }
    if (!core::is(result.err, envd::errStreamLost()) || over()) break;
    stream = reattach(result);
    if (!stream) break;
    reattached = true;
  }
  return windDown(result);
}

std::shared_ptr<Attachment::Link> Attachment::newLink() {
  auto link = std::make_shared<Link>(
      Link{envd::NewProcessClient(envd::vmClient(computer_, "user"), envd::sandboxURL()), std::make_shared<net::Cancel>()});
  std::lock_guard lock(mu_);
  if (over_) link->ctx->cancel();
  link_ = link;
  return link;
}

// The stream ended without the process's end: find the process again, and
// give up only when it can't be (gone, refused, or out of time).
std::unique_ptr<envd::StartStream> Attachment::reattach(core::Outcome& result) {
  if (reconnectFor_ <= core::Duration::zero() || pid_ == 0) return nullptr;
  lost();
  core::Clock& clock = core::realClock();
  core::Time deadline = clock.now() + reconnectFor_;
  Backoff backoff;
  bool refreshed = false;  // a token refused twice ends it: no refreshing in a loop
  while (!over()) {
    auto back = connectOnce();
    if (back.ok()) {
      // Back only once the process shows it is alive (alive()): until then
      // keys wait and nothing says "reconnected".
      {
        std::lock_guard lock(mu_);
        unproven_ = true;
      }
      nudgeSize();
      return std::move(back.value());
    }
    if (over()) break;
    const core::Error& why = back.error();
    std::string code = envd::connectCode(why);
    bool denied = code == "unauthenticated" || code == "permission_denied";
    if (core::is(why, errOtherProcess()) || (denied && refreshed)) {
      result = {1, why};
      break;
    }
    if (code == "not_found") {
      result = {1, shellGone(result.err)};
      break;
    }
    if (recover_) {
      Recovery r = recover_(computer_, denied);
      if (r.final) {
        if (r.err) result = {1, r.err};
        break;
      }
      if (!r.err) {
        refreshed = refreshed || denied;
        computer_ = r.computer;
      }
    }
    if (clock.now() >= deadline || !pause(backoff.next())) break;
  }
  return nullptr;
}

core::Result<std::unique_ptr<envd::StartStream>> Attachment::connectOnce() {
  std::shared_ptr<Link> link = newLink();
  process::ConnectRequest req;
  req.mutable_process()->set_pid(pid_);
  auto opened = link->client.Connect(req, link->ctx);
  if (!opened.ok()) return opened.error();
  std::unique_ptr<envd::StartStream> stream = std::move(opened.value());
  if (!stream->receive()) {
    core::Error e = stream->err() ? stream->err() : core::Error("no response");
    stream->close();
    return e;
  }
  // Input goes to this pid from now on: it must be the shell's own.
  const auto& event = stream->msg().event();
  if (!event.has_start() || event.start().pid() != pid_) {
    stream->close();
    return errOtherProcess();
  }
  return stream;
}

void Attachment::lost() {
  bool already;
  {
    std::lock_guard lock(mu_);
    already = away_;  // lost again before the process was seen alive: still reconnecting
    away_ = true;
    unproven_ = false;
    // Requests still out on the dead connection would wait for ever.
    if (link_) link_->ctx->cancel();
  }
  if (already) return;
  keyboard_->hold(true);
  if (predictor_) predictor_->forget();
  notice("connection lost; reconnecting…");
}

// The reattached process has shown it is alive: keys go again.
void Attachment::alive() {
  bool unsure;
  {
    std::unique_lock lock(mu_);
    if (!unproven_ || over_) return;
    unproven_ = false;
    // A batch cut off with the old link first says whether it may have arrived.
    changed_.wait(lock, [&] { return !sending_ || over_; });
    unsure = std::exchange(unsure_, false);
  }
  notice("reconnected");
  if (unsure) notice("some keys may not have arrived");
  if (size_t dropped = keyboard_->takeDropped())
    notice(core::format("%zu bytes typed while away were dropped (more than 1 MiB)", dropped));
  {
    std::lock_guard lock(mu_);
    away_ = false;
    changed_.notify_all();
  }
  keyboard_->hold(false);
}

// The size may have changed while away, and a full-screen program has drawn
// into the void since: a size one column off and then the real one makes
// it redraw (the same size twice would not signal it). The first answer
// is also the quickest sign that the process is alive.
void Attachment::nudgeSize() {
  if (nudger_.joinable()) nudger_.join();  // its link was cancelled when it was lost
  std::shared_ptr<Link> link;
  {
    std::lock_guard lock(mu_);
    link = link_;
  }
  nudger_ = std::thread([this, link] {
    std::lock_guard resizing(resizeMu_);
    platform::TermSize now;
    {
      std::lock_guard lock(mu_);
      now = size_;
    }
    platform::TermSize off = now;
    off.cols = now.cols > 1 ? now.cols - 1 : now.cols + 1;
    core::Error e = update(link->client, link->ctx, pid_, off);
    // An answer for the process shows it alive; not_found says it ended,
    // and its end is on its way. Another refusal says nothing either way,
    // and keeps things as they were before there was a check.
    if (link->ctx->cancelled() || envd::connectCode(e) == "not_found") return;
    alive();
    if (!e) (void)update(link->client, link->ctx, pid_, now);
  });
}

bool Attachment::pause(core::Duration d) {
  std::unique_lock lock(mu_);
  return !changed_.wait_for(lock, d, [&] { return over_; });
}

void Attachment::notice(const std::string& text) { (void)out_->write("\r\n[velmorane] " + text + "\r\n"); }

core::Outcome Attachment::windDown(core::Outcome result) {
  std::shared_ptr<Link> link;
  bool left;
  {
    std::lock_guard lock(mu_);
    done_ = over_ = true;
    left = left_;
    link = link_;
    changed_.notify_all();
  }
  if (core::Error closed = out_->failed()) {
    result = {1, core::Error::wrap("standard output", closed)};
  } else if (left) {
    notice("disconnected");
    result = {255, {}};
  }
  // The terminal comes back first, whatever the rest does. Cancelling ends
  // a resize or a key send still in flight (neither has a time limit), so
  // the tasks that make them can be waited for.
  if (raw_) raw_->restore();
  if (link) link->ctx->cancel();
  if (resizes_) resizes_->stop();
  if (nudger_.joinable()) nudger_.join();
  if (watchdog_.joinable()) watchdog_.join();
  if (predictor_) predictor_->stopExpiry();
  keyboard_->stop();
  return result;
}

void Attachment::onKeys(std::string& chunk) {
  Escapes::Keys keys = escapes_.feed(chunk);
  chunk = std::move(keys.send);
  for (int i = 0; i < keys.help; ++i) (void)out_->write(escapeHelp(escapes_.escape()));
  if (keys.leave) {
    chunk.clear();
    leave();
    return;
  }
  // Nothing is drawn while away: the keys wait, unechoed.
  if (predictor_ && !away()) predictor_->key(chunk);
}

void Attachment::leave() {
  std::unique_lock lock(mu_);
  left_ = over_ = true;
  if (link_) link_->ctx->cancel();
  changed_.notify_all();
  // The main task is back at once, unless it is inside a call to the
  // service, which can't be interrupted; leaving does not wait for that.
  if (!changed_.wait_for(lock, 2s, [&] { return done_; })) {
    lock.unlock();
    notice("disconnected");
    if (raw_) raw_->restore();
    std::_Exit(255);
  }
}

core::Error Attachment::send(const std::string& keys) {
  process::SendInputRequest req;
  req.mutable_process()->set_pid(pid_);
  req.mutable_input()->set_pty(keys);
  for (;;) {
    std::shared_ptr<Link> link;
    {
      std::unique_lock lock(mu_);
      changed_.wait(lock, [&] { return over_ || !away_; });
      if (over_) return core::Error("the shell has ended");
      link = link_;
      sending_ = true;
    }
    auto sent = link->client.SendInput(req, link->ctx);
    std::unique_lock lock(mu_);
    sending_ = false;
    changed_.notify_all();
    if (sent.ok()) return {};
    if (reconnectFor_ <= core::Duration::zero()) return sent.error();
    // The stream may not have noticed yet. The link is given up here, which
    // ends the stream and starts reattaching.
    if (link_ == link && !away_) {
      if (!dropped_) dropped_ = sent.error();
      link->ctx->cancel();
    }
    // Keys that can't have arrived wait for the next link. Keys that may
    // have are not sent again (a second Enter runs a command twice); that
    // is said once the shell is back.
    bool again = core::is(sent.error(), envd::errNotDelivered());
    if (!again) unsure_ = true;
    changed_.wait(lock, [&] { return over_ || link_ != link; });
    if (!again) return {};
  }
}

void Attachment::watch() {
  std::unique_lock lock(mu_);
  while (!changed_.wait_for(lock, 5s, [&] { return over_; })) {
    if (followed_ && quiet_ > core::Duration::zero() && std::chrono::steady_clock::now() - followed_->lastHeard() > quiet_) {
      followed_ = nullptr;
      if (!dropped_) dropped_ = core::Error(envd::quietError(quiet_));
      link_->ctx->cancel();  // drain returns, and reattaching starts
    }
  }
}

void Attachment::resize(platform::TermSize now) {
  std::lock_guard resizing(resizeMu_);
  std::shared_ptr<Link> link;
  {
    std::lock_guard lock(mu_);
    size_ = now;
    if (away_ || over_) return;  // sent when attached again
    link = link_;
  }
  (void)update(link->client, link->ctx, pid_, now);  // a lost resize only leaves the old size
}

void Attachment::endNow() {
  std::lock_guard lock(mu_);
  over_ = true;
  if (link_) link_->ctx->cancel();  // the stream's next read fails, and drain returns
  changed_.notify_all();
}

bool Attachment::away() {
  std::lock_guard lock(mu_);
  return away_;
}

bool Attachment::over() {
  std::lock_guard lock(mu_);
  return over_;
}

}  // namespace shell
