#pragma once
// The update check's memory, "update-check.json" beside the state file:
// when the site was last asked and what it said, so a check runs at most
// once a day (once an hour after a failure).
#include <chrono>
#include <optional>
#include <string>

#include "core/clock.h"
#include "update/release.h"

namespace update {

struct CheckRecord {
  core::Time checked{};  // "checked", RFC 3339 in local time
  Release release;       // "latest" and "minimum" beside it
};

std::string updateCheckPath();

// {"checked":…,"latest":…,"minimum":…}, compact.
std::string encodeCheck(const CheckRecord& r);
// Nothing for a file that is missing, torn or not ours.
std::optional<CheckRecord> readCheck(const std::string& path);
// Creates the directory (0700) and replaces the file whole (0600).
core::Error writeCheck(const std::string& path, const CheckRecord& r);

// Checked less than a day before now (or after it: a clock set back).
bool fresh(core::Time checked, core::Time now);

}  // namespace update
