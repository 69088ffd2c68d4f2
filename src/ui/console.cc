/*
 * Pairs raw input with a hidden cursor and undoes both together. A held mode_ marks the object as
 * active, so an empty, moved-from or restored one does nothing.
 */
#include "ui/console.h"

namespace ui {

Console standardConsole() {
  auto size = platform::terminalSize(1);
  return Console{0, &core::stdoutWriter(), size ? size->cols : 0};
}

RawConsole::RawConsole(std::unique_ptr<platform::RawMode> mode, std::unique_ptr<HiddenCursor> cursor)
    : mode_(std::move(mode)), cursor_(std::move(cursor)) {}

RawConsole& RawConsole::operator=(RawConsole&& other) noexcept {
  if (this != &other) {
    // Puts back what this object already holds before taking over the other's state.
    restore();
    mode_ = std::move(other.mode_);
    cursor_ = std::move(other.cursor_);
  }
  return *this;
}

RawConsole::~RawConsole() { restore(); }

void RawConsole::restore() {
  if (!mode_) return;
  // Undone in reverse order of setup: the cursor returns first, then the input mode.
  cursor_.reset();
  mode_->restore();
  mode_.reset();
}

RawConsole raw(const Console& con) {
  auto mode = platform::RawMode::enter(con.in);
  if (!mode.ok()) return RawConsole();
  return RawConsole(std::move(mode.value()), std::make_unique<HiddenCursor>(*con.out));
}

RawConsole raw() { return raw(standardConsole()); }

}  // namespace ui
