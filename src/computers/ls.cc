/*
 * Prints the user's computers as JSON or as an aligned table. ls() reads the clock once, so the
 * rows and the line below them are computed for the same instant. For people, lsTable() puts the
 * heading above the cells from lsRows(), laid out by alignColumns().
 */
#include "computers/ls.h"

#include "cmdkit/output.h"
#include "computers/duration.h"
#include "computers/list.h"
#include "computers/runtime.h"
#include "computers/summary.h"
#include "core/format.h"
#include "core/writer.h"

namespace computers {

namespace {

// Characters, not bytes: "●" and "·" take one column each.
size_t width(const std::string& s) {
  // In UTF-8 the bytes after a character's first have the form 10xxxxxx, so counting the others
  // counts characters: "● a" has 5 bytes and gives 3.
  size_t n = 0;
  for (unsigned char ch : s)
    if ((ch & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

std::string alignColumns(const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> widths;
  // Rows may differ in length. Writing i + 1 < size rather than i < size - 1 keeps an empty row
  // from wrapping around to a huge bound.
  for (const auto& row : rows)
    for (size_t i = 0; i + 1 < row.size(); ++i) {
      if (widths.size() <= i) widths.resize(i + 1, 0);
      widths[i] = std::max(widths[i], width(row[i]) + 3);
    }
  std::string out;
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      out += row[i];
      // Can't go below zero: the first pass made each width at least this cell's plus three.
      if (i + 1 < row.size()) out.append(widths[i] - width(row[i]), ' ');
    }
    out += '\n';
  }
  return out;
}

// Rows have four cells even for accounts, where the last is empty; the specs cell therefore still
// gets its padding and those lines end in spaces.
std::vector<std::vector<std::string>> lsRows(const std::vector<api::Computer>& list, bool free, core::Time now) {
  std::vector<std::vector<std::string>> rows;
  for (const api::Computer& c : list)
    rows.push_back({std::string(c.Running() ? "●" : "○") + " " + core::visible(c.Name()), c.Status(), c.specs(),
                    free ? fmtDur(remaining(c, now)) + " remaining" : ""});
  return rows;
}

std::string lsTable(const std::vector<api::Computer>& list, bool free, core::Time now) {
  std::string out = "YOUR COMPUTERS\n\n" + alignColumns(lsRows(list, free, now));
  // The figure comes from the newest computer alone and isn't a sum over the rows; front() needs
  // the check for an empty list.
  if (free && !list.empty()) out += core::format("\nFree usage: %s left\n", fmtDur(remaining(list.front(), now)));
  return out;
}

core::Error ls(state::State& st, bool json) {
  auto list = computers(st);
  if (!list.ok()) return list.error();
  core::Time now = core::realClock().now();
  if (json) {
    core::Json out = core::Json::array();
    for (const api::Computer& c : *list) out.push_back(toJSON(c, now));
    return cmdkit::printJSON(out);
  }
  if (list->empty()) return core::stdoutWriter().write("No computers yet. Start one: velmorane run\n");
  return core::stdoutWriter().write(lsTable(*list, st.Free(), now));
}

}  // namespace computers
