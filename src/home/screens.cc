/*
 * Shows the list of computers and the usage and account reports as menu screens. Each screen
 * prints its text, lets ui::choose wait for a key and turns the picked index into an action. An
 * outcome holding errBack brings the home menu back; other outcomes carry an exit code or error.
 * Opening an Instant computer goes through instantCmd, other computers through runCmd.
 */
#include "home/screens.h"

#include "account/account_cmd.h"
#include "account/usage.h"
#include "computers/list.h"
#include "computers/ls.h"
#include "computers/run.h"
#include "core/clock.h"
#include "instant/instant.h"
#include "ui/menu.h"

namespace home {

using core::Error;
using core::Outcome;

namespace {
Outcome back() { return {0, core::errBack()}; }

// Drops one final line end first, so "a\nb\n" gives two rows, not a third empty one. Empty text
// still gives one empty row.
std::vector<std::string> splitLines(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  out.push_back(text.substr(start));
  return out;
}
}  // namespace

Outcome openInstant(state::State& st, const std::string& name) { return instant::instantCmd(st, {name}, false); }

Outcome computersScreen(state::State& st, const ui::Console& con) {
  auto list = computers::computers(st);
  if (!list.ok()) return {1, list.error()};
  if (list->empty()) {
    con.out->write("  No computers yet.\n\n");
    ui::choose(con, {"Back"}, 0, true);
    return back();
  }
  core::Time now = core::realClock().now();
  con.out->write("  YOUR COMPUTERS\n\n");
  int chosen = ui::choose(con, splitLines(computers::alignColumns(computers::lsRows(*list, st.Free(), now))), 0, true);
  if (chosen == ui::chooseQuit) return {130, {}};
  if (chosen == ui::chooseBack) return back();
  con.out->write("\n");
  // Quit and back have returned by now, so chosen is a row number. It serves as the list index
  // because the rows were built from the same list in order.
  const api::Computer& c = (*list)[static_cast<size_t>(chosen)];
  if (c.isInstant()) return openInstant(st, c.Name());
  return computers::runCmd(st, c.Name(), {}, false);
}

Outcome detailScreen(state::State& st, Detail which, const ui::Console& con) {
  Error e = which == Detail::usage ? account::usageCmd(st, false) : account::account(st, false);
  if (e) return {1, e};
  if (ui::choose(con, {"Back", "Open billing in the browser"}, 0, true) == 1) account::billing(false);
  return back();
}

}  // namespace home
