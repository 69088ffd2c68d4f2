#include "platform/raw_guard.h"

#include <atomic>

#include "platform/terminal.h"
#include "platform/win_util.h"

namespace platform {

namespace {

// The platform's raw mode also puts the console back on Ctrl-Break and on
// closing the console window; Ctrl-C arrives as a byte while it is raw.
std::unique_ptr<RawMode> console;
std::atomic<bool> attached{false};

}  // namespace

bool win::shellAttached() { return attached; }

std::unique_ptr<RawGuard> RawGuard::enter(int fd) {
  auto mode = RawMode::enter(fd);
  if (!mode.ok()) return nullptr;
  console = std::move(mode.value());
  attached = true;
  std::unique_ptr<RawGuard> g(new RawGuard());
  g->active_ = true;
  return g;
}

void RawGuard::restore() {
  if (!active_) return;
  active_ = false;
  attached = false;
  console.reset();
}

RawGuard::~RawGuard() { restore(); }

}  // namespace platform
