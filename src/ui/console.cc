#include "ui/console.h"

namespace ui {

Console standardConsole() {
  auto size = platform::terminalSize(1);
  return Console{0, &core::stdoutWriter(), size ? size->cols : 0};
}

RawConsole::RawConsole(std::unique_ptr<platform::RawMode> mode, core::Writer* out)
    : mode_(std::move(mode)), out_(out) {}

RawConsole& RawConsole::operator=(RawConsole&& other) noexcept {
  if (this != &other) {
    restore();
    mode_ = std::move(other.mode_);
    out_ = other.out_;
  }
  return *this;
}

RawConsole::~RawConsole() { restore(); }

void RawConsole::restore() {
  if (!mode_) return;
  out_->write("\033[?25h");
  mode_->restore();
  mode_.reset();
}

RawConsole raw(const Console& con) {
  auto mode = platform::RawMode::enter(con.in);
  if (!mode.ok()) return RawConsole();
  con.out->write("\033[?25l");
  return RawConsole(std::move(mode.value()), con.out);
}

RawConsole raw() { return raw(standardConsole()); }

}  // namespace ui
