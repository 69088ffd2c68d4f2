/*
 * Answers terminal questions through termios and ioctl, and switches a descriptor to raw mode and
 * back. Entering saves the current mode, applies the raw one, then builds the guard, whose hooks
 * reapply either mode from the guard's own copies. Restoring works once; later calls, the
 * destructor's included, do nothing.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/terminal.h"

namespace platform {

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

namespace {

class OwnedFdWriter : public core::FdWriter {
 public:
  explicit OwnedFdWriter(int fd) : FdWriter(fd) {}
  ~OwnedFdWriter() override { ::close(fd()); }
};

}  // namespace

core::Result<std::unique_ptr<core::Writer>> openControllingTerminal() {
  int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return core::Error(std::string("open /dev/tty: ") + std::strerror(errno));
  return std::unique_ptr<core::Writer>(std::make_unique<OwnedFdWriter>(fd));
}

std::optional<TermSize> terminalSize(int fd) {
  struct winsize ws {};
  // A terminal can answer successfully with a width of zero when its size was never set; that
  // counts as no size.
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return std::nullopt;
  return TermSize{ws.ws_col, ws.ws_row};
}

struct RawMode::Saved {
  struct termios mode;
  struct termios raw;
};

RawMode::RawMode(int fd, const void* saved) : fd_(fd), saved_(std::make_unique<Saved>()) {
  std::memcpy(&saved_->mode, saved, sizeof(struct termios));
  saved_->raw = saved_->mode;
  ::cfmakeraw(&saved_->raw);
  Saved* s = saved_.get();
  // The hooks capture the heap-allocated Saved, not this. It stays valid while they are set,
  // because hooks_ is declared after saved_ and so destroyed before it.
  auto back = [fd, s] { ::tcsetattr(fd, TCSANOW, &s->mode); };
  hooks_.set(back, back, [fd, s] { ::tcsetattr(fd, TCSANOW, &s->raw); });
}

core::Result<std::unique_ptr<RawMode>> RawMode::enter(int fd) {
  struct termios old {};
  if (::tcgetattr(fd, &old) != 0) return core::Error(std::string("raw mode: ") + std::strerror(errno));
  struct termios raw = old;
  ::cfmakeraw(&raw);
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) return core::Error(std::string("raw mode: ") + std::strerror(errno));
  return std::unique_ptr<RawMode>(new RawMode(fd, &old));
}

void RawMode::restore() {
  if (!active_) return;
  active_ = false;
  // Hooks go first: a resume hook running after the mode is put back would make the terminal raw
  // again.
  hooks_.clear();
  ::tcsetattr(fd_, TCSANOW, &saved_->mode);
}

RawMode::~RawMode() { restore(); }

}  // namespace platform
