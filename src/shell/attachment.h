#pragma once
// One interactive shell's hold on its process inside a computer. It is
// attached while the process's stream runs; away while a dropped connection
// is being got back (the terminal stays raw, keys are kept, and the process
// is found again by its pid); over at the end. The main task, the keyboard's
// reader and sender, the resize watch and the output meet here, each rule a
// short method.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/computer.h"
#include "core/clock.h"
#include "core/error.h"
#include "envd/process_client.h"
#include "platform/terminal.h"
#include "shell/escape.h"

namespace platform {
class RawGuard;
class ResizeWatch;
}  // namespace platform

namespace shell {

class EndingOutput;
class InputPump;
class Predictor;

// What the service says while a shell's connection is down.
struct Recovery {
  api::Computer computer;  // running, with working tokens (woken if it was stopped)
  core::Error err;         // it can't be had now
  bool final = false;      // give up: err (none: the computer is gone)
};
// Finds the shell's computer again; fresh asks for new tokens, as the agent
// refused the ones held. Runs on the task that called shell().
using Recover = std::function<Recovery(const api::Computer& c, bool fresh)>;

class Attachment {
 public:
  Attachment(api::Computer c, Recover recover);
  ~Attachment();
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;

  // Starts the shell (or command) and stays with it to the end.
  core::Outcome run(const std::vector<std::string>& command);

 private:
  struct Link {
    envd::ProcessClient client;
    envd::Context ctx;  // cancelled when the link is given up
  };

  // Main task.
  std::shared_ptr<Link> newLink();
  std::unique_ptr<envd::StartStream> reattach(core::Outcome& result);
  core::Result<std::unique_ptr<envd::StartStream>> connectOnce();
  void lost();
  void nudgeSize();
  bool pause(core::Duration d);
  void notice(const std::string& text);
  core::Outcome windDown(core::Outcome result);
  // Keyboard reader.
  void onKeys(std::string& chunk);
  void leave();
  // Keyboard sender.
  core::Error send(const std::string& keys);
  // Watchdog.
  void watch();
  // Resize watch.
  void resize(platform::TermSize now);
  // Main task or resize nudger.
  void alive();
  // Any task.
  void endNow();
  bool away();
  bool over();

  api::Computer computer_;
  Recover recover_;
  core::Duration reconnectFor_;
  // The agent sends keepalives on an open stream; one that stays silent
  // for this long (envd::quietLimit) is dead without having said so (a
  // laptop that slept, a network that changed under it). Zero: never.
  core::Duration quiet_;
  uint32_t pid_ = 0;
  Escapes escapes_{0};

  std::mutex mu_;
  std::condition_variable changed_;
  std::shared_ptr<Link> link_;
  platform::TermSize size_{80, 24};
  bool away_ = false;
  bool unproven_ = false;  // reattached, and nothing has shown the process alive yet
  bool sending_ = false;   // a batch of keys is out
  bool unsure_ = false;    // a batch may or may not have arrived, not yet said
  bool over_ = false;
  bool left_ = false;  // by the escape
  bool done_ = false;  // the main task has seen the end
  core::Error dropped_;  // why this side gave the link up, when it did

  envd::StartStream* followed_ = nullptr;  // the stream drain reads now
  std::thread watchdog_;

  std::mutex resizeMu_;  // one resize at a time, the last one winning
  std::thread nudger_;

  std::shared_ptr<EndingOutput> out_;
  std::unique_ptr<platform::RawGuard> raw_;
  std::unique_ptr<Predictor> predictor_;
  std::unique_ptr<platform::ResizeWatch> resizes_;
  std::unique_ptr<InputPump> keyboard_;
};

}  // namespace shell
