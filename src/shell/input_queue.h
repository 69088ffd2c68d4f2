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

  // What is kept while the connection is down, at most.
  static constexpr size_t maxHeld = size_t{1} << 20;

  // Appends a chunk, waiting while the queue is full (never while holding);
  // false once it is closed.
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
  // While the connection is down nothing takes from the queue, and the
  // keyboard must stay readable (its escapes are the way out), so push
  // never waits: a chunk that finds no room joins the last one, and one
  // that would bring the queued bytes past maxHeld is dropped. Turning this
  // on wakes a push that waits.
  void hold(bool on);
  // Bytes dropped while holding, since the last call.
  size_t takeDropped();

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::string> chunks_;
  size_t capacity_;
  std::chrono::milliseconds pasteWindow_;
  bool closed_ = false;
  bool holding_ = false;
  size_t bytes_ = 0;    // queued
  size_t dropped_ = 0;  // refused while holding
};

}  // namespace shell
