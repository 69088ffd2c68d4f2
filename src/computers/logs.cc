/*
 * Fetches a computer's log entries and prints them as JSON or as one line each. logs() turns
 * managed computers away before asking for entries, then either copies three fields per entry or
 * hands the entry to logLine(). Both forms are built completely before printing, so an entry that
 * can't be decoded yields an error and no partial output.
 */
#include <ctime>

#include "api/client.h"
#include "cmdkit/output.h"
#include "computers/connection.h"
#include "computers/lifecycle.h"
#include "computers/list.h"
#include "core/format.h"
#include "core/utf8.h"
#include "core/writer.h"

namespace computers {

using core::Error;

core::Result<std::string> logLine(const core::Json& entry) {
  std::string stamp, level, message;
  for (auto [key, out] : {std::pair{"timestamp", &stamp}, {"level", &level}, {"message", &message}})
    if (Error e = core::take(entry, key, *out)) return Error::wrap("decoding logs", e);
  auto when = core::parseRFC3339(stamp);
  if (!when) return Error(core::format("decoding logs: %s is not an RFC 3339 instant", core::quote(core::excerpt(stamp, 100))));
  std::time_t t = std::chrono::system_clock::to_time_t(*when);
  std::tm local{};
  // The _r form fills the caller's struct instead of a buffer shared by the whole process.
  localtime_r(&t, &local);
  // The program never sets a locale, so %b is the English abbreviation.
  char clock[32];
  std::strftime(clock, sizeof clock, "%b %d %H:%M:%S", &local);
  // Levels are padded to five characters, so "info" and "error" line up; a longer one such as
  // "warning" shifts its message to the right.
  return core::format("%s  %-5s %s\n", clock, level, message);
}

Error logs(state::State& st, const std::string& name, bool json) {
  auto found = pick(st, name);
  if (!found.ok()) return found.error();
  if (found->Managed)
    return Error(
        "managed computers return command output directly; use velmorane instant for Instant commands or the SDK for "
        "this computer");
  core::Json answer;
  if (Error e = api::call(st, "GET", "/v2/sandboxes/" + pathSegment(found->ID) + "/logs", std::nullopt, &answer))
    return e;
  // An answer that isn't an object and a "logs" that isn't an array are treated alike: JSON mode
  // prints null and text mode prints nothing. An empty array differs, as JSON mode prints it as an
  // empty list.
  const core::Json* list = answer.is_object() ? core::member(answer, "logs") : nullptr;
  if (list && !list->is_array()) list = nullptr;

  if (json) {
    if (!list) return cmdkit::printJSON(nullptr);
    core::Json out = core::Json::array();
    for (const core::Json& entry : *list) {
      // Rebuilt from the three named keys, so further fields the service sends don't reach the
      // output.
      core::Json e = core::Json::object();
      for (const char* key : {"timestamp", "level", "message"}) {
        std::string value;
        if (Error err = core::take(entry, key, value)) return Error::wrap("decoding logs", err);
        e[key] = value;
      }
      out.push_back(e);
    }
    return cmdkit::printJSON(out);
  }
  if (!list) return {};
  std::string text;
  for (const core::Json& entry : *list) {
    auto line = logLine(entry);
    if (!line.ok()) return line.error();
    text += *line;
  }
  core::writeAll(1, text);
  return {};
}

}  // namespace computers
