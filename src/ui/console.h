#pragma once
// The console an interactive screen runs on: keys come from in, drawing
// goes to out. Standard input and output unless a caller says otherwise.
#include <memory>

#include "core/writer.h"
#include "platform/terminal.h"
#include "ui/cursor.h"

namespace ui {

struct Console {
  int in = 0;
  core::Writer* out = nullptr;
  // The screen's width; 0 when unknown. A line as wide as the screen or
  // wider wraps, and a screen redrawn by moving the cursor up a fixed
  // number of lines garbles itself, so lines are cut to fit.
  int cols = 0;
};

// Standard input and standard output, as wide as standard output's terminal.
Console standardConsole();

// Raw input with a hidden cursor, until restore() or destruction. When the
// input is not a console it holds nothing and restoring does nothing.
class RawConsole {
 public:
  RawConsole() = default;
  RawConsole(std::unique_ptr<platform::RawMode> mode, std::unique_ptr<HiddenCursor> cursor);
  RawConsole(RawConsole&&) noexcept = default;
  RawConsole& operator=(RawConsole&& other) noexcept;
  ~RawConsole();
  // Shows the cursor and puts the saved mode back; only the first call acts.
  void restore();
  bool active() const { return mode_ != nullptr; }

 private:
  std::unique_ptr<platform::RawMode> mode_;
  std::unique_ptr<HiddenCursor> cursor_;
};

// Switches the console's input to raw mode (no echo, no line editing, Ctrl-C
// as a byte) and hides the cursor.
RawConsole raw(const Console& con);
RawConsole raw();

}  // namespace ui
