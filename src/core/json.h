#pragma once
// JSON in and out. Records are ordered_json objects filled in their declared
// field order; tables are filled from sorted maps, so one encoder serves both.
// Decoding matches a key exactly, else without regard to letter case, and
// ignores keys a record does not have.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace core {

using Json = nlohmann::ordered_json;

// Encodes with indent spaces per level (negative: compact). <, >, & and the
// line and paragraph separators are escaped; invalid UTF-8 becomes U+FFFD.
std::string encodeJSON(const Json& value, int indent);

// What parseJSON reads at most: the text's length and how deep values nest.
inline constexpr size_t maxJSONSize = size_t{64} << 20;
inline constexpr int maxJSONDepth = 1000;

// Decodes the first JSON value in text; what follows it is not read. Time
// grows with the text's length alone. A repeated key keeps its first place
// and its last value; an escaped surrogate that is not half of a pair
// decodes as U+FFFD. Errors name the kind and the line and column, never
// the text itself.
Result<Json> parseJSON(std::string_view text);

// Adds a member to an object (or null) without looking for key among the
// members already there: for filling from a map, whose keys differ, in
// time that grows with the map's size alone.
void appendMember(Json& obj, std::string key, Json value);

// The member of obj named key (exact match first, then case-insensitive), or null.
const Json* member(const Json& obj, std::string_view key);

// Reads one member into out when present and not null. A value of the wrong
// type is an error, as a strict decoder would report it.
Error take(const Json& obj, std::string_view key, std::string& out);
Error take(const Json& obj, std::string_view key, bool& out);
Error take(const Json& obj, std::string_view key, int64_t& out);
Error take(const Json& obj, std::string_view key, int& out);
Error take(const Json& obj, std::string_view key, double& out);
Error take(const Json& obj, std::string_view key, std::optional<int64_t>& out);
Error take(const Json& obj, std::string_view key, std::map<std::string, std::string>& out);
Error take(const Json& obj, std::string_view key, std::vector<std::string>& out);
// RFC 3339 instants.
Error take(const Json& obj, std::string_view key, std::chrono::system_clock::time_point& out);

// Requires obj to be an object (null decodes as nothing).
Error expectObject(const Json& value, const char* what);

// RFC 3339 with the local zone offset ("Z" for UTC) and fractional seconds only when non-zero.
std::string formatRFC3339(std::chrono::system_clock::time_point t);
std::optional<std::chrono::system_clock::time_point> parseRFC3339(std::string_view text);

}  // namespace core
