#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include <atomic>

#include "platform/interrupt.h"
#include "platform/resize_watch.h"

namespace platform {

namespace {

// One pipe for the life of the program: a handler that runs on another
// thread while a watch stops can never write to a closed or reused fd.
int wakePipe[2] = {-1, -1};
volatile sig_atomic_t wakeFd = -1;

void onWinch(int) {
  int saved = errno;
  int fd = wakeFd;
  if (fd >= 0) {
    char b = 1;
    // Nonblocking: when the pipe is full a wake-up is pending anyway.
    (void)!::write(fd, &b, 1);
  }
  errno = saved;
}

void drainPipe(int fd) {
  char buf[256];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
}

}  // namespace

struct ResizeWatch::Task {
  int fd = -1;
  int wake = -1;           // read end of the handler's pipe
  int quit[2] = {-1, -1};  // written by stop()
  TermSize last;
  OnResize onResize;
  struct sigaction earlier {};
  std::thread thread;
  bool running = false;
  // After a stop the terminal may have changed in ways no SIGWINCH told of,
  // and what ran there meanwhile drew over the screen: the size is sent
  // again, changed or not, so the programs inside redraw.
  std::atomic<bool> resend{false};
  Cleanup onContinue;

  // False when stop() was asked for.
  bool waitFor(int timeoutMillis, bool& woke) {
    pollfd p[2] = {{wake, POLLIN, 0}, {quit[0], POLLIN, 0}};
    woke = false;
    int n = ::poll(p, 2, timeoutMillis);
    if (n < 0) return errno == EINTR;
    if (p[1].revents) return false;
    if (p[0].revents) {
      drainPipe(wake);
      woke = true;
    }
    return true;
  }

  void run() {
    for (;;) {
      bool woke = false;
      if (!waitFor(-1, woke)) return;
      if (!woke) continue;
      // Let the burst settle, then send the size it ended at.
      do {
        if (!waitFor(settleMillis, woke)) return;
      } while (woke);
      auto size = terminalSize(fd);
      bool again = resend.exchange(false);
      if (!size || (!again && size->cols == last.cols && size->rows == last.rows)) continue;
      last = *size;
      onResize(*size);
    }
  }
};

std::unique_ptr<ResizeWatch> ResizeWatch::start(int fd, TermSize known, OnResize onResize) {
  auto t = std::make_unique<Task>();
  t->fd = fd;
  t->last = known;
  t->onResize = std::move(onResize);
  static bool piped = ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) == 0;
  if (!piped || ::pipe2(t->quit, O_CLOEXEC) != 0) return nullptr;
  t->wake = wakePipe[0];
  drainPipe(t->wake);  // left over from an earlier watch
  wakeFd = wakePipe[1];
  struct sigaction sa {};
  sa.sa_handler = onWinch;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &sa, &t->earlier);
  Task* raw = t.get();
  t->thread = std::thread([raw] { raw->run(); });
  t->running = true;
  t->onContinue.set({}, {}, [raw] {
    raw->resend = true;
    onWinch(SIGWINCH);
  });
  return std::unique_ptr<ResizeWatch>(new ResizeWatch(std::move(t)));
}

ResizeWatch::ResizeWatch(std::unique_ptr<Task> task) : task_(std::move(task)) {}

void ResizeWatch::stop() {
  if (!task_ || !task_->running) return;
  task_->running = false;
  task_->onContinue.clear();
  ::sigaction(SIGWINCH, &task_->earlier, nullptr);
  wakeFd = -1;
  char b = 1;
  (void)!::write(task_->quit[1], &b, 1);
  task_->thread.join();
  ::close(task_->quit[0]);
  ::close(task_->quit[1]);
}

ResizeWatch::~ResizeWatch() { stop(); }

}  // namespace platform
