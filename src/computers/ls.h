#pragma once
// The ls command: the user's computers as a table for people or JSON.
#include <string>
#include <vector>

#include "api/computer.h"
#include "core/clock.h"
#include "core/error.h"
#include "state/state.h"

namespace computers {

core::Error ls(state::State& st, bool json);

// What ls prints for people, from a listing that is not empty; free adds the
// trial's time left to each row and below the table.
std::string lsTable(const std::vector<api::Computer>& list, bool free, core::Time now);
// Its rows, one per computer, also shown by the home menu's computers screen.
// Names come from the service: their control characters are shown, not obeyed.
std::vector<std::vector<std::string>> lsRows(const std::vector<api::Computer>& list, bool free, core::Time now);

// Rows of cells laid out in columns: every cell but a row's last is padded
// with spaces to its column's widest cell plus three (width in characters).
std::string alignColumns(const std::vector<std::vector<std::string>>& rows);

}  // namespace computers
