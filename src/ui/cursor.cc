#include "ui/cursor.h"

namespace ui {

namespace {
constexpr const char* hide = "\033[?25l";
constexpr const char* shown = "\033[?25h";
}  // namespace

HiddenCursor::HiddenCursor(core::Writer& out, const std::string& before) : out_(out) {
  // Hidden and known to the clean-ups in one step: an interrupt between
  // the two would leave the cursor hidden.
  platform::HoldInterrupts hold;
  out_.write(before + hide);
  hooks_.set([this] { out_.write(shown); }, [this] { out_.write(shown); }, [this] { out_.write(hide); });
}

HiddenCursor::~HiddenCursor() { show(); }

void HiddenCursor::show() {
  if (!hidden_) return;
  hidden_ = false;
  hooks_.clear();
  out_.write(shown);
}

}  // namespace ui
