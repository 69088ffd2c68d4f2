#pragma once
// Watches the terminal for size changes while a shell runs, so full-screen
// programs inside the computer redraw at the new size. The signal handler
// only writes a byte to a pipe; a task of its own reads the size and calls
// back, once per burst of changes (a window being dragged sends dozens).
#include <functional>
#include <memory>

#include "platform/terminal.h"

namespace platform {

class ResizeWatch {
 public:
  using OnResize = std::function<void(TermSize)>;
  // How long the terminal must stay quiet before a burst counts as done.
  static constexpr int settleMillis = 30;

  // Watches the terminal behind fd; the size it has now is taken as the one
  // already known, so only changes call back. Null when it can't watch.
  // At most one watch is active at a time.
  static std::unique_ptr<ResizeWatch> start(int fd, TermSize known, OnResize onResize);
  // Stops the task (waits for it) and puts the earlier handler back.
  ~ResizeWatch();
  void stop();

  struct Task;

 private:
  explicit ResizeWatch(std::unique_ptr<Task> task);
  std::unique_ptr<Task> task_;
};

}  // namespace platform
