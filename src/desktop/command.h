#pragma once
// The desktop command: the viewer page of a computer, or one control action
// on its graphical desktop.
#include <string>
#include <vector>

#include "core/error.h"
#include "state/state.h"

namespace desktop {

// args are the words after "desktop", untouched by the option scan.
core::Outcome desktopCmd(state::State& st, const std::vector<std::string>& args, bool json);

}  // namespace desktop
