/*
 * Shows the start menu on a terminal and runs what is picked. welcome decides whether a menu makes
 * sense and loads the state, entries builds labels and actions from that state, and loop draws,
 * asks and acts until an action ends the program.
 */
#include "home/home.h"

#include "auth/login.h"
#include "cmdkit/output.h"
#include "computers/create.h"
#include "computers/run.h"
#include "core/format.h"
#include "core/writer.h"
#include "home/screens.h"
#include "platform/terminal.h"
#include "ui/banner.h"
#include "ui/colour.h"

namespace home {

using core::Error;
using core::Outcome;

namespace {

Outcome runNew(state::State& st) {
  auto name = computers::askName(st, "velmorane run my-agent", false);
  if (!name.ok()) return {1, name.error()};
  return computers::runCmd(st, *name, {}, false);
}

}  // namespace

// The number is the entry selected at first: the free run when signed out, the top entry
// otherwise. The actions hold st by reference, so it must outlive the menu.
std::pair<std::vector<ui::choice>, int> entries(state::State& st) {
  std::vector<ui::choice> menu;
  if (!st.Token) {
    menu.push_back({"Sign in or sign up", [&st] { return Outcome{0, auth::login(st, false, false)}; }});
    menu.push_back({"Just get started: run your first computer \033[2m(free, no sign-up)\033[0m",
                    [&st] { return runNew(st); }});
    return {menu, 1};
  }
  if (!st.Last.empty()) {
    // Copied into the action so that it opens the computer its label names, even if st.Last
    // changes meanwhile. Only the label goes through core::visible; runCmd gets the raw name.
    std::string last = st.Last;
    menu.push_back({"Open " + core::visible(last), [&st, last] { return computers::runCmd(st, last, {}, false); }});
  }
  menu.push_back({"Run a new computer", [&st] { return runNew(st); }});
  menu.push_back({"Use Instant (opt-in CPU + VM billing)", [&st] {
                    auto name = computers::askName(st, "velmorane instant my-agent", false);
                    if (!name.ok()) return Outcome{1, name.error()};
                    return openInstant(st, *name);
                  }});
  menu.push_back({"Your computers", [&st] { return computersScreen(st, ui::standardConsole()); }});
  menu.push_back({"Usage and credit", [&st] { return detailScreen(st, Detail::usage, ui::standardConsole()); }});
  menu.push_back({"Account", [&st] { return detailScreen(st, Detail::account, ui::standardConsole()); }});
  return {menu, 0};
}

int loop(const std::vector<ui::choice>& menu, int selected) {
  std::vector<std::string> labels;
  for (const ui::choice& c : menu) labels.push_back(c.label);
  for (bool first = true;; first = false) {
    core::writeAll(1, "\033[H\033[2J");
    ui::banner(1, first);
    int chosen = ui::choose(labels, selected, false);
    // A negative choice means none was made; 130 is the shell's usual code for an interrupt, 128 +
    // 2.
    if (chosen < 0) return 130;
    core::writeAll(1, "\n");
    selected = chosen;
    Outcome out = menu[static_cast<size_t>(chosen)].action();
    // Going back is the only result that shows the menu again, with the cursor on the entry just
    // used.
    if (core::is(out.err, core::errBack())) continue;
    if (!out.err) return out.code;
    cmdkit::printError(out.err);
    // An action can fail with code 0, as the sign-in entry does by returning {0, error}; the exit
    // code must still be non-zero.
    return out.code == 0 ? 1 : out.code;
  }
}

std::pair<int, bool> welcome() {
  // False in the second place tells the caller that no menu was shown, so the 0 beside it is not a
  // result.
  if (!ui::colorful(1) || !platform::isTerminal(0)) return {0, false};
  auto loaded = state::loadState();
  if (!loaded.ok()) return {0, false};
  state::State& st = loaded.value();
  auto [menu, selected] = entries(st);
  return {loop(menu, selected), true};
}

}  // namespace home
