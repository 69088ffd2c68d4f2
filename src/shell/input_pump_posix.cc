#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "shell/input_pump.h"

namespace shell {

InputPump::InputPump(int in, Key key, Send send) : in_(in), key_(std::move(key)), send_(std::move(send)) {
  if (::pipe2(quit_, O_CLOEXEC) != 0) quit_[0] = quit_[1] = -1;
  reader_ = std::thread([this] { read(); });
  sender_ = std::thread([this] { sendAll(); });
}

void InputPump::read() {
  std::string buf(readSize, '\0');
  for (;;) {
    // The wait lets stop() end the reader instead of leaving it blocked on
    // the terminal for the rest of the program.
    pollfd p[2] = {{in_, POLLIN, 0}, {quit_[0], POLLIN, 0}};
    int n = ::poll(p, quit_[0] >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (quit_[0] >= 0 && p[1].revents) break;
    ssize_t got = ::read(in_, buf.data(), buf.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) break;
    if (!deliver(std::string(buf.data(), static_cast<size_t>(got)))) break;
  }
  queue_.close();
}

void InputPump::stop() {
  if (joined_) return;
  if (quit_[1] < 0) {
    // Without a way to wake it the reader is left to end with the program.
    joined_ = true;
    queue_.close();
    reader_.detach();
    sender_.join();
    return;
  }
  char b = 1;
  (void)!::write(quit_[1], &b, 1);
  finish();
}

void InputPump::finish() {
  if (joined_) return;
  joined_ = true;
  reader_.join();
  sender_.join();
  for (int fd : quit_)
    if (fd >= 0) ::close(fd);
}

}  // namespace shell
