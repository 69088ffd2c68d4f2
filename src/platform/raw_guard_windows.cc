#include "platform/terminal.h"
#include "platform/raw_guard.h"

namespace platform {

namespace {

// The platform's raw mode also puts the console back on Ctrl-Break and on
// closing the console window; Ctrl-C arrives as a byte while it is raw.
std::unique_ptr<RawMode> console;

}  // namespace

std::unique_ptr<RawGuard> RawGuard::enter(int fd) {
  auto mode = RawMode::enter(fd);
  if (!mode.ok()) return nullptr;
  console = std::move(mode.value());
  std::unique_ptr<RawGuard> g(new RawGuard());
  g->active_ = true;
  return g;
}

void RawGuard::restore() {
  if (!active_) return;
  active_ = false;
  console.reset();
}

RawGuard::~RawGuard() { restore(); }

}  // namespace platform
