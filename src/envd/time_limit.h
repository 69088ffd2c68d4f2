#pragma once
// Calls that must end within a time: a context cancelled when it is up.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "envd/process_client.h"

namespace envd {

class TimeLimit {
 public:
  explicit TimeLimit(std::chrono::milliseconds limit);
  // Stops the clock; the context stays as it is.
  ~TimeLimit();
  TimeLimit(const TimeLimit&) = delete;
  TimeLimit& operator=(const TimeLimit&) = delete;
  const Context& ctx() const { return ctx_; }

 private:
  Context ctx_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread clock_;
};

}  // namespace envd
