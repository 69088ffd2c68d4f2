#pragma once
// velmorane usage: credit left and the computer time of the last 30 days.
#include <chrono>
#include <string>

#include "account/me.h"
#include "core/error.h"
#include "state/state.h"

namespace account {

// The rows, the 30-day chart and the busiest computers; with json the
// credit, plan and usage as the service gave them.
core::Error usageCmd(state::State& st, bool json);

// What usageCmd prints, for the 30 days ending today.
std::string usageText(const Me& m, bool colour, std::chrono::year_month_day today);

}  // namespace account
