#pragma once
// The home menu: what the program shows when started at a console with no
// arguments. Each entry runs the same operation as the matching command.
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "state/state.h"
#include "ui/menu.h"

namespace home {

// Runs the menu when standard output is a colourful console, standard input
// is a console and the state loads; returns its exit code and whether it ran.
std::pair<int, bool> welcome();

// The entries for this state: signed in (with "Open NAME" first when a
// computer was used last), or signed out and on the free trial. The second
// member is the entry selected at first.
std::pair<std::vector<ui::choice>, int> entries(state::State& st);

// The loop over a built menu: clear, logo (animated the first time only),
// choose, run; back to the start when an action returns errBack.
int loop(const std::vector<ui::choice>& menu, int selected);

}  // namespace home
