/*
 * Turns account values into the short texts that the account, keys and usage output is built from.
 * longDate and shortDate both go through localDay, which applies the process's time zone, so they
 * agree on where a day begins. row and Paint build the labelled lines; with Paint off, the colour
 * strings are empty and the same code gives plain text.
 */
#include "account/text.h"

#include <ctime>

#include "core/format.h"
#include "ui/colour.h"
#include "ui/width.h"

namespace account {

using namespace std::chrono;

namespace {

// English month names whatever the locale says.
constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const char* monthName(year_month_day d) { return months[static_cast<unsigned>(d.month()) - 1]; }

}  // namespace

// Division truncates and % takes the sign of the dividend, so both parts carry the minus: -3720
// gives -1 hours and -120 / 60 = -2 minutes, hence "-1h -2m".
std::string hm(int64_t seconds) {
  return core::format("%lldh %02lldm", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds % 3600 / 60));
}

year_month_day localDay(system_clock::time_point t) {
  time_t secs = system_clock::to_time_t(t);
  struct tm local {};
  localtime_r(&secs, &local);
  // tm counts years from 1900 and months from 0, so 127 and 2 become 2027 and March.
  return year{local.tm_year + 1900} / month{static_cast<unsigned>(local.tm_mon + 1)} /
         day{static_cast<unsigned>(local.tm_mday)};
}

std::string longDate(system_clock::time_point t) {
  year_month_day d = localDay(t);
  return core::format("%u %s %d", static_cast<unsigned>(d.day()), monthName(d), static_cast<int>(d.year()));
}

std::string shortDate(system_clock::time_point t) {
  year_month_day d = localDay(t);
  return core::format("%u %s", static_cast<unsigned>(d.day()), monthName(d));
}

std::string dayKey(year_month_day d) {
  // Zero-padded to equal the Day strings of usage entries, which chart looks up by this key.
  return core::format("%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                      static_cast<unsigned>(d.day()));
}

std::string planLine(const Me& m) {
  // The match is exact, so "Pro" or an unknown plan gets the free line.
  if (m.Plan != "pro") return "Free · upgrade in the web app: velmorane billing";
  if (!m.Renews) return "Pro";
  return (m.Cancels ? "Pro · ends " : "Pro · renews ") + longDate(*m.Renews);
}

std::string providerLabel(const std::string& provider) {
  if (provider == "google") return "Google";
  if (provider == "github") return "GitHub";
  if (provider == "credential" || provider.empty()) return "email";
  return provider;
}

std::string Paint::accent() const { return on ? ui::fg(2, 4, false) : ""; }
const char* Paint::dim() const { return on ? ui::dim : ""; }
const char* Paint::reset() const { return on ? ui::reset : ""; }

std::string row(const Paint& p, const std::string& label, size_t width, const std::string& value) {
  // Only the visible label is padded, so the colour codes around it don't count towards the width.
  return "  " + p.accent() + ui::padRight(label, width) + p.reset() + " " + value + "\n";
}

}  // namespace account
