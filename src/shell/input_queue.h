#pragma once
// The keystrokes of one shell on their way from the keyboard to the
// computer: a bounded queue of byte chunks between the reader and the
// sender. A full queue makes the reader wait rather than drop keys.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace shell {

class InputQueue {
 public:
  static constexpr size_t defaultCapacity = 1024;
  // A batch this large is a paste, not typing: the terminal hands a paste
  // over in pieces of a few kilobytes, and on a fast link each piece would
  // otherwise leave in a request of its own.
  static constexpr size_t pasteSize = 1024;
  static constexpr std::chrono::milliseconds defaultPasteWindow{2};
  static constexpr size_t maxBatch = size_t{1} << 20;

  explicit InputQueue(size_t capacity = defaultCapacity, std::chrono::milliseconds pasteWindow = defaultPasteWindow)
      : capacity_(capacity), pasteWindow_(pasteWindow) {}

  // Appends a chunk, waiting while the queue is full; false once it is closed.
  bool push(std::string chunk);
  // Waits for a chunk, then appends it and every chunk already queued to
  // out, so keys typed while a send was in flight leave together. A batch
  // that has grown to a paste also takes what follows within the paste
  // window (up to maxBatch); keys typed one by one never wait. False when
  // the queue is closed and nothing is left.
  bool takeBatch(std::string& out);
  size_t queued();
  // Wakes both sides; queued chunks can still be taken.
  void close();

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::string> chunks_;
  size_t capacity_;
  std::chrono::milliseconds pasteWindow_;
  bool closed_ = false;
};

}  // namespace shell
