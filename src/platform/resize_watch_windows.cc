#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/resize_watch.h"

namespace platform {

// The console tells no one about a new size unless its input is read as
// records, which the keyboard reader doesn't do; the size is looked at a
// few times a second instead, cheap next to a network round trip.
struct ResizeWatch::Task {
  static constexpr auto every = std::chrono::milliseconds(250);
  int fd = -1;
  TermSize last;
  OnResize onResize;
  std::mutex mu;
  std::condition_variable wake;
  bool quit = false;
  std::thread thread;

  void run() {
    std::unique_lock<std::mutex> lock(mu);
    while (!wake.wait_for(lock, every, [&] { return quit; })) {
      auto size = terminalSize(fd);
      if (!size || (size->cols == last.cols && size->rows == last.rows)) continue;
      last = *size;
      lock.unlock();
      onResize(*size);
      lock.lock();
    }
  }
};

std::unique_ptr<ResizeWatch> ResizeWatch::start(int fd, TermSize known, OnResize onResize) {
  if (!platform::isTerminal(fd)) return nullptr;
  auto t = std::make_unique<Task>();
  t->fd = fd;
  t->last = known;
  t->onResize = std::move(onResize);
  Task* raw = t.get();
  t->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<ResizeWatch>(new ResizeWatch(std::move(t)));
}

ResizeWatch::ResizeWatch(std::unique_ptr<Task> task) : task_(std::move(task)) {}

void ResizeWatch::stop() {
  if (!task_ || !task_->thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(task_->mu);
    task_->quit = true;
  }
  task_->wake.notify_all();
  task_->thread.join();
}

ResizeWatch::~ResizeWatch() { stop(); }

}  // namespace platform
