#pragma once
// A vertical menu driven by arrow keys, j/k and digits.
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "ui/console.h"

namespace ui {

// One entry of a caller's menu: what it shows and what it runs. The menu
// itself takes only the labels; the caller runs the chosen action.
struct choice {
  std::string label;
  std::function<core::Outcome()> action;
};

// What choose returns besides a position.
inline constexpr int chooseBack = -1;  // Esc, when going back is offered
inline constexpr int chooseQuit = -2;  // Ctrl-C, Ctrl-D or end of input

// Shows labels with the entry at start selected and returns the chosen
// position, chooseBack on Esc when back is set, or chooseQuit. Runs with
// the console in raw mode and restores it before returning.
int choose(const Console& con, const std::vector<std::string>& labels, int start, bool back);
int choose(const std::vector<std::string>& labels, int start, bool back);

}  // namespace ui
