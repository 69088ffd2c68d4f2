#pragma once
// The keyboard side of an interactive shell: a reader task that takes what
// the user types and a sender task that delivers it, joined by the input
// queue. Keys typed while a send is in flight go together in the next one,
// so a slow link costs a round trip per batch rather than per key, and a
// paste costs a handful of requests.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/error.h"
#include "platform/input.h"
#include "shell/input_queue.h"

namespace shell {

class InputPump {
 public:
  // Sees every chunk read, on the reader task, before it is queued, and may
  // take keys out of it (a chunk left empty is not queued).
  using Key = std::function<void(std::string& chunk)>;
  // Delivers one batch; after its first failure nothing more is sent.
  using Send = std::function<core::Error(const std::string& bytes)>;

  static constexpr size_t readSize = 32768;

  // Starts reading in and sending at once.
  InputPump(int in, Key key, Send send);
  // stop().
  ~InputPump();
  InputPump(const InputPump&) = delete;
  InputPump& operator=(const InputPump&) = delete;

  // Stops reading (what is typed from now on stays in the terminal) and
  // waits for both tasks; batches still queued are offered to send first.
  void stop();
  // Waits until input ends on its own (end of file or a read error) and
  // everything read has been offered to send.
  void finish();
  // While the connection is down: keys are kept, up to a limit, and reading
  // never waits for room (see InputQueue::hold).
  void hold(bool on) { queue_.hold(on); }
  size_t takeDropped() { return queue_.takeDropped(); }

 private:
  void read();
  // Hands one chunk read to the key hook, then to the queue; false once the
  // queue takes no more.
  bool deliver(std::string chunk);
  void sendAll();

  // Lets stop() end the reader instead of leaving it blocked on the
  // terminal for the rest of the program.
  platform::StoppableReader in_;
  Key key_;
  Send send_;
  InputQueue queue_;
  std::thread reader_, sender_;
  bool joined_ = false;
};

}  // namespace shell
