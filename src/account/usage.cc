/*
 * Renders credit and usage from the account record as text, or as a JSON document holding just
 * credit, plan and usage. usageCmd fetches the record with me and supplies the current local day;
 * usageText works from its arguments, so the day can be chosen by the caller. It makes one pass
 * over the usage entries to sum seconds per day, per computer and overall, then draws the 30-day
 * chart from the daily sums.
 */
#include "account/usage.h"

#include <algorithm>
#include <map>
#include <vector>

#include "account/text.h"
#include "cmdkit/output.h"
#include "core/format.h"
#include "core/writer.h"
#include "ui/colour.h"
#include "ui/width.h"

namespace account {

using namespace std::chrono;

namespace {

// The credit kinds shown and counted, in this order; others are neither.
constexpr const char* creditKinds[] = {"month", "pack", "trial"};

// U+2581 (lower one-eighth block) plus level, up to U+2588 (full block).
std::string block(int level) {
  // Written out as three UTF-8 bytes, the length for this whole range: level 7 is U+2588, giving
  // E2 96 88.
  char32_t c = 0x2581 + static_cast<char32_t>(level);
  return {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
          static_cast<char>(0x80 | (c & 0x3F))};
}

std::string chart(const Paint& p, const std::map<std::string, int64_t>& perDay, year_month_day today) {
  // Starts at 1 so that the division below never has a zero divisor, even with no entries at all.
  int64_t most = 1;
  for (const auto& [d, v] : perDay) most = std::max(most, v);
  std::string out;
  // Oldest day first and today last, 30 cells in all. Going through sys_days lets the subtraction
  // cross month and year ends.
  for (int back = 29; back >= 0; --back) {
    auto it = perDay.find(dayKey(year_month_day{sys_days{today} - days{back}}));
    int64_t v = it == perDay.end() ? 0 : it->second;
    if (v <= 0) {
      out += std::string(p.dim()) + "·" + p.reset();
      continue;
    }
    // A day with any use gets at least the lowest bar; the busiest one the full block.
    int level = static_cast<int>(std::min<__int128>(static_cast<__int128>(v) * 7 / most, 7));
    // level runs from 0 to 7: if the busiest day has 7200 s, a day of 3600 s gives 3600 * 7 / 7200
    // = 3, drawn as U+2584. The product is taken in 128 bits because v * 7 could overflow 64.
    if (p.on) out += ui::fg(std::min(level / 2, 3), 4, false);
    out += block(level) + p.reset();
  }
  return out;
}

}  // namespace

std::string usageText(const Me& m, bool colour, year_month_day today) {
  Paint p{colour};
  std::vector<std::string> parts;
  int64_t credit = 0;
  for (const char* kind : creditKinds) {
    if (!m.Credit) break;
    auto it = m.Credit->find(kind);
    if (it == m.Credit->end()) continue;
    parts.push_back(core::format("%s %s", kind, hm(it->second.Remaining)));
    credit += it->second.Remaining;
  }

  std::map<std::string, int64_t> perDay, perComputer;
  int64_t total = 0;
  if (m.Usage)
    for (const DayUsage& u : *m.Usage) {
      // Several computers can report the same day, so their seconds add up in one cell.
      perDay[u.Day] += u.Seconds;
      perComputer[u.Computer] += u.Seconds;
      total += u.Seconds;
    }

  std::string out = "\n";
  out += row(p, "Plan", 13, planLine(m));
  out += row(p, "Credit left", 13, hm(credit) + " " + p.dim() + "(small-computer hours; large uses 2×)" + p.reset());
  // With a single kind the breakdown would only repeat the total above it.
  if (parts.size() > 1) {
    std::string joined;
    for (const auto& part : parts) joined += (joined.empty() ? "" : " · ") + part;
    out += "  " + std::string(13, ' ') + " " + p.dim() + joined + p.reset() + "\n";
  }
  out += row(p, "Last 30 days", 13, hm(total)) + "\n";

  out += "  " + chart(p, perDay, today) + "\n";
  // 25 columns plus the five of "today" make 30, the width of the chart.
  out += "  " + std::string(p.dim()) + ui::padRight("30 days ago", 25) + "today" + p.reset() + "\n\n";

  std::vector<std::pair<std::string, int64_t>> busiest(perComputer.begin(), perComputer.end());
  if (!busiest.empty()) {
    // Largest first; equal totals keep the order of their names.
    std::stable_sort(busiest.begin(), busiest.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    out += "  " + p.accent() + "By computer" + p.reset() + "\n";
    // At most eight computers are listed, while the total above counts the rest too.
    for (size_t i = 0; i < busiest.size() && i < 8; ++i)
      out += "  " + ui::padRight(core::visible(busiest[i].first), 24) + " " + hm(busiest[i].second) + "\n";
    out += "\n";
  }
  return out;
}

core::Error usageCmd(state::State& st, bool json) {
  auto m = me(st);
  if (!m.ok()) return m.error();
  if (json) {
    // Taken from toJSON so that absent credit or usage is still written as null.
    core::Json all = m->toJSON();
    core::Json doc = core::Json::object();
    doc["credit"] = all["Credit"];
    doc["plan"] = m->Plan;
    doc["usage"] = all["Usage"];
    return cmdkit::printJSON(doc);
  }
  // Usage days are local dates, so today must be local as well, or the chart could be off by a
  // day.
  return core::stdoutWriter().write(usageText(*m, ui::colorful(1), localDay(system_clock::now())));
}

}  // namespace account
