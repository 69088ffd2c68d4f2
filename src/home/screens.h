#pragma once
// The screens the home menu opens: the list of computers and the detail
// screens for usage and account. Each returns errBack to bring the menu back.
#include <string>

#include "core/error.h"
#include "state/state.h"
#include "ui/console.h"

namespace home {

// Instant with the name as its only argument: consent, then the prompt.
core::Outcome openInstant(state::State& st, const std::string& name);

// "YOUR COMPUTERS": one aligned row each; Enter opens, Esc goes back,
// Ctrl-C ends the program with 130.
core::Outcome computersScreen(state::State& st, const ui::Console& con);

enum class Detail { usage, account };
// The usage or account report, then "Back" or "Open billing in the browser";
// always back to the menu afterwards.
core::Outcome detailScreen(state::State& st, Detail which, const ui::Console& con);

}  // namespace home
