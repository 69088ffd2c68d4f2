#include "home/screens.h"

#include "computers/duration.h"
#include "computers/list.h"
#include "computers/ls.h"
#include "computers/run.h"
#include "computers/runtime.h"
#include "core/clock.h"
#include "ui/menu.h"

namespace home {

using core::Error;
using core::Outcome;

namespace {
Outcome back() { return {0, core::errBack()}; }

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

Outcome openInstant(state::State& st, const std::string& name) {
  // Filled in with the Instant area.
  return {1, Error("instant is not available yet in this build")};
}

Outcome computersScreen(state::State& st, const ui::Console& con) {
  auto list = computers::computers(st);
  if (!list.ok()) return {1, list.error()};
  if (list->empty()) {
    con.out->write("  No computers yet.\n\n");
    ui::choose(con, {"Back"}, 0, true);
    return back();
  }
  core::Time now = core::realClock().now();
  std::vector<std::vector<std::string>> rows;
  for (const api::Computer& c : *list)
    rows.push_back({std::string(c.Running() ? "●" : "○") + " " + c.Name(), c.Status(), c.specs(),
                    st.Free() ? computers::fmtDur(computers::remaining(c, now)) + " remaining" : ""});
  con.out->write("  YOUR COMPUTERS\n\n");
  int chosen = ui::choose(con, splitLines(computers::alignColumns(rows)), 0, true);
  if (chosen == ui::chooseQuit) return {130, {}};
  if (chosen == ui::chooseBack) return back();
  con.out->write("\n");
  const api::Computer& c = (*list)[static_cast<size_t>(chosen)];
  if (c.isInstant()) return openInstant(st, c.Name());
  return computers::runCmd(st, c.Name(), {}, false);
}

Outcome detailScreen(state::State& st, Detail which, const ui::Console& con) {
  // Filled in with the account area.
  Error e = Error(which == Detail::usage ? "usage is not available yet in this build"
                                         : "account is not available yet in this build");
  if (e) return {1, e};
  if (ui::choose(con, {"Back", "Open billing in the browser"}, 0, true) == 1) {
  }
  return back();
}

}  // namespace home
