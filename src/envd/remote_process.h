#pragma once
// A command started in a computer, ended there when this program gives up
// on it: when an interrupt ends the program, or when the command's input is
// cut. Left running, a `cat` or `tar -x` would wait for the rest of its
// input for as long as the computer runs.
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "envd/process_client.h"
#include "platform/interrupt.h"

namespace envd {

class RemoteProcess {
 public:
  // Grace between SIGTERM and SIGKILL; every call has its own limit too.
  static constexpr auto grace = std::chrono::milliseconds(1000);
  static constexpr auto callLimit = std::chrono::milliseconds(1500);

  // Ends the process pid on an interrupt while this lives.
  RemoteProcess(ProcessClient client, uint32_t pid);
  ~RemoteProcess();
  RemoteProcess(const RemoteProcess&) = delete;
  RemoteProcess& operator=(const RemoteProcess&) = delete;

  // Its events are over (its end came, or its stream went): nothing waits
  // for its end any more.
  void settled();
  // SIGTERM, then its input closed, then SIGKILL unless it has settled
  // within the grace: a few seconds at most, from any task.
  void end();

 private:
  core::Error signal(process::Signal sig);

  ProcessClient client_;
  uint32_t pid_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool settled_ = false;
  platform::Cleanup onInterrupt_;  // last: gone first, while the rest still lives
};

}  // namespace envd
