#pragma once
// A hidden cursor that always comes back: on destruction, and also when an
// interrupt ends the program or a stop suspends it (hidden again when the
// program goes on). A user must never be left at a shell without a cursor.
#include <string>

#include "core/writer.h"
#include "platform/interrupt.h"

namespace ui {

class HiddenCursor {
 public:
  // Writes before (a blank line, say), then hides the cursor on out.
  explicit HiddenCursor(core::Writer& out, const std::string& before = "");
  ~HiddenCursor();
  HiddenCursor(const HiddenCursor&) = delete;
  HiddenCursor& operator=(const HiddenCursor&) = delete;
  // Shows it now; only the first call acts.
  void show();

 private:
  core::Writer& out_;
  bool hidden_ = true;
  platform::Cleanup hooks_;
};

}  // namespace ui
