#pragma once
// The keystrokes of one shell on their way from the keyboard to the
// computer: a bounded queue of byte chunks between the reader and the
// sender. A full queue makes the reader wait rather than drop keys.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace shell {

class InputQueue {
 public:
  static constexpr size_t defaultCapacity = 1024;
  explicit InputQueue(size_t capacity = defaultCapacity) : capacity_(capacity) {}

  // Appends a chunk, waiting while the queue is full; false once it is closed.
  bool push(std::string chunk);
  // Waits for a chunk, then appends it and every chunk already queued to
  // out, so keys typed while a send was in flight leave together. False
  // when the queue is closed and nothing is left.
  bool takeBatch(std::string& out);
  // Wakes both sides; queued chunks can still be taken.
  void close();

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::string> chunks_;
  size_t capacity_;
  bool closed_ = false;
};

}  // namespace shell
