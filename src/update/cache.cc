/*
 * Keeps the last update check as a small JSON file beside the state file. A record is encoded and
 * written whole, and a file that can't be used reads back as nothing, the same as having no
 * earlier check.
 */
#include "update/cache.h"

#include <fstream>
#include <sstream>

#include "core/json.h"
#include "platform/files.h"
#include "state/state.h"

namespace update {

using namespace std::chrono_literals;

std::string updateCheckPath() {
  std::string state = state::statePath();
  return state.substr(0, state.rfind('/')) + "/update-check.json";
}

std::string encodeCheck(const CheckRecord& r) {
  core::Json j = core::Json::object();
  j["checked"] = core::formatRFC3339(r.checked);
  j["latest"] = r.release.latest;
  j["minimum"] = r.release.minimum;
  return core::encodeJSON(j, -1);
}

std::optional<CheckRecord> readCheck(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  auto parsed = core::parseJSON(text.str());
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  CheckRecord r;
  // One field that take rejects discards the record, so a caller never gets a half-filled one.
  if (core::take(*parsed, "checked", r.checked) || core::take(*parsed, "latest", r.release.latest) ||
      core::take(*parsed, "minimum", r.release.minimum))
    return std::nullopt;
  return r;
}

core::Error writeCheck(const std::string& path, const CheckRecord& r) {
  if (core::Error e = platform::makePrivateDirs(path.substr(0, path.rfind('/')))) return e;
  return platform::writeFileAtomic(path, encodeCheck(r), 0600);
}

// Exactly 24 hours old is already stale; a time set 23 hours back stays fresh for one more hour.
bool fresh(core::Time checked, core::Time now) { return checked > now - 24h; }

}  // namespace update
