/*
 * Animates a waiting message from a background thread until it is stopped. A Spinner owns a Task,
 * which holds the thread, its flags and the interrupt hooks; the flags are shared under one mutex.
 * The thread draws a frame and sleeps on the condition variable, and stop wakes it, waits for its
 * last write and joins it. The hooks clear the line or pause drawing when the program is
 * interrupted or suspended.
 */
#include "ui/spinner.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/writer.h"
#include "platform/interrupt.h"
#include "ui/colour.h"
#include "ui/shimmer.h"

namespace ui {

std::string spinnerFrame(int i, const std::string& message) {
  // The head runs through ten positions over six squares, so the trail has time to leave. At 9,
  // only the last square still has a trail colour.
  int h = i % 10;
  std::string cells;
  for (int j = 0; j < 6; j++) {
    int behind = h - j;
    // With the head at 3, squares 2, 1 and 0 take stops 0, 1 and 2, and squares 4 and 5 are grey.
    cells += j == h ? fg(0, 1, true) : (behind >= 1 && behind <= 4) ? fg(behind - 1, 4, false) : grey;
    cells += "■";
  }
  return "\r\033[2K  " + cells + reset + "  " + shimmerText(message, i) + reset;
}

struct Spinner::Task {
  int fd;
  std::string message;
  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  bool done = false;
  bool paused = false;
  bool ended = false;  // an interrupt cleaned up: nothing more is drawn
  std::thread thread;
  // An interrupt that ends the program clears the line and shows the
  // cursor, and no frame follows; a stop shows the cursor until the
  // program goes on. Frames are drawn under the lock, so none lands after.
  platform::Cleanup hooks;

  void run() {
    {
      std::lock_guard lock(mu);
      // An interrupt may come before the thread gets here, and the cursor must then stay visible.
      if (!ended) core::writeAll(fd, "\033[?25l");
    }
    for (int i = 0;; i++) {
      std::unique_lock lock(mu);
      if (!paused && !ended) core::writeAll(fd, spinnerFrame(i, message));
      // The wait gives up the lock between frames, which lets stop and the hooks in, and it ends
      // early once stopping is set.
      if (cv.wait_for(lock, std::chrono::milliseconds(70), [this] { return stopping; })) break;
    }
    core::writeAll(fd, "\r\033[2K\033[?25h");
    std::lock_guard lock(mu);
    done = true;
    cv.notify_all();
  }
};

Spinner::Spinner() = default;
Spinner::Spinner(std::unique_ptr<Task> task) : task_(std::move(task)) {}
Spinner::Spinner(Spinner&&) noexcept = default;
Spinner& Spinner::operator=(Spinner&& other) noexcept {
  if (this != &other) {
    // The old animation must end first, as destroying a thread that is still joinable terminates
    // the program.
    stop();
    task_ = std::move(other.task_);
  }
  return *this;
}
Spinner::~Spinner() { stop(); }

void Spinner::stop() {
  if (!task_) return;
  // The hooks hold a bare pointer to the task, so they go before it does.
  task_->hooks.clear();
  {
    std::unique_lock lock(task_->mu);
    task_->stopping = true;
    task_->cv.notify_all();
    // Waiting releases the lock, which the thread needs to set done.
    task_->cv.wait(lock, [this] { return task_->done; });
  }
  task_->thread.join();
  task_.reset();
}

Spinner spinOn(int fd, bool quiet, const std::string& message) {
  if (quiet) return Spinner();
  if (!colorful(fd)) {
    core::writeAll(fd, message + "\n");
    return Spinner();
  }
  auto task = std::make_unique<Spinner::Task>();
  task->fd = fd;
  task->message = message;
  // Stays valid when the Spinner is moved, because only the owning pointer changes hands and the
  // task keeps its place on the heap.
  Spinner::Task* t = task.get();
  auto paused = [t](bool on) {
    std::lock_guard lock(t->mu);
    // Once stopping is set the line is being cleared for good, so resuming must not hide the
    // cursor again.
    if (t->stopping) return;
    t->paused = on;
    core::writeAll(t->fd, on ? "\r\033[2K\033[?25h" : "\033[?25l");
  };
  t->hooks.set(
      [t] {
        std::lock_guard lock(t->mu);
        t->stopping = true;
        t->ended = true;
        core::writeAll(t->fd, "\r\033[2K\033[?25h");
      },
      [paused] { paused(true); }, [paused] { paused(false); });
  // Started last, when the descriptor, message and hooks are all in place.
  t->thread = std::thread([t] { t->run(); });
  return Spinner(std::move(task));
}

Spinner spin(bool quiet, const std::string& message) { return spinOn(2, quiet, message); }

}  // namespace ui
