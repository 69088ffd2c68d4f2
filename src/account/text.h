#pragma once
// How account figures read to people: hours and minutes, dates, the plan.
#include <chrono>
#include <cstdint>
#include <string>

#include "account/me.h"

namespace account {

// "%dh %02dm", hours and minutes each truncated toward zero, so -90 s reads "0h -1m".
std::string hm(int64_t seconds);

// The local calendar day of t.
std::chrono::year_month_day localDay(std::chrono::system_clock::time_point t);
// "7 Mar 2027" in local time.
std::string longDate(std::chrono::system_clock::time_point t);
// "7 Mar" in local time.
std::string shortDate(std::chrono::system_clock::time_point t);
// "2027-03-07", the form usage days are keyed by.
std::string dayKey(std::chrono::year_month_day d);

// "Pro · renews 7 Mar 2027", "Pro · ends ...", "Pro", or the free line.
std::string planLine(const Me& m);

// "Google", "GitHub", "email", or the provider as the service wrote it.
std::string providerLabel(const std::string& provider);

// The accent colour and reset around a row's label, or nothing on a plain output.
struct Paint {
  bool on = false;
  std::string accent() const;
  const char* dim() const;
  const char* reset() const;
};

// "  LABEL VALUE\n" with the label padded to width columns and painted.
std::string row(const Paint& p, const std::string& label, size_t width, const std::string& value);

}  // namespace account
