/*
 * Writes JSON text, reads typed fields out of parsed objects, and converts times to and from RFC
 * 3339. The take overloads share one path: member finds the value, an absent or null one leaves
 * out untouched, and a wrong type returns an error built by typeErr. The int and optional
 * overloads build on the int64_t one, and the time overload on parseRFC3339. No state is kept
 * between calls.
 */
#include "core/json.h"

#include "core/local_time.h"

#include <cctype>
#include <climits>
#include <chrono>
#include <ctime>

#include "core/format.h"
#include "core/utf8.h"

namespace core {

std::string encodeJSON(const Json& value, int indent) {
  // With ensure_ascii false, dump leaves U+2028 and U+2029 as raw bytes for the loop below to
  // find; the replace handler stops it throwing on invalid UTF-8.
  std::string s = value.dump(indent, ' ', false, Json::error_handler_t::replace);
  // These characters never occur outside strings in JSON text, so escaping
  // them over the whole document only touches string contents.
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
      out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // With the loop's own ++i this skips all three bytes of the sequence.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

void appendMember(Json& obj, std::string key, Json value) {
  if (obj.is_null()) obj = Json::object();
  // ordered_json keeps members in a vector, and reaching it through the base type skips the key
  // search of the object's own emplace. A repeated key would therefore be stored twice.
  auto& members = static_cast<Json::object_t::Container&>(obj.get_ref<Json::object_t&>());
  members.emplace_back(std::move(key), std::move(value));
}

static bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// An exact match wins wherever it stands: in {"ID":1,"id":2}, key "id" finds 2. Without one, the
// first match in document order is taken. The pointer is into obj, so it must not outlive or be
// kept across changes to obj.
const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(std::string(key));
  if (it != obj.end()) return &*it;
  for (auto i = obj.begin(); i != obj.end(); ++i)
    if (equalFold(i.key(), key)) return &*i;
  return nullptr;
}

static Error typeErr(std::string_view key, const Json& v, const char* want) {
  return Error(format("json: cannot unmarshal %s into field %s of type %s", std::string(v.type_name()),
                      excerpt(key, 200), want));
}

Error take(const Json& obj, std::string_view key, std::string& out) {
  const Json* v = member(obj, key);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return typeErr(key, *v, "string");
  out = v->get<std::string>();
  return {};
}

Error take(const Json& obj, std::string_view key, bool& out) {
  const Json* v = member(obj, key);
  if (!v || v->is_null()) return {};
  if (!v->is_boolean()) return typeErr(key, *v, "bool");
  out = v->get<bool>();
  return {};
}

Error take(const Json& obj, std::string_view key, int64_t& out) {
  const Json* v = member(obj, key);
  if (!v || v->is_null()) return {};
  // An unsigned value past the signed range would wrap to a negative one.
  if (v->is_number_integer() && !(v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))) {
    out = v->get<int64_t>();
    return {};
  }
  if (v->is_number_float()) {
    // So 1e3 reads as 1000, while 1.5 fails the round trip and is refused. The upper bound is
    // exclusive because 2^63 is one more than INT64_MAX.
    double d = v->get<double>();
    // Only a whole number in range converts; anything else can't be cast at all.
    if (d >= -0x1p63 && d < 0x1p63 && d == static_cast<double>(static_cast<int64_t>(d))) {
      out = static_cast<int64_t>(d);
      return {};
    }
  }
  return typeErr(key, *v, "int");
}

Error take(const Json& obj, std::string_view key, int& out) {
  // Starting from out means an absent or null member writes the same value back.
  int64_t v = out;
  if (Error e = take(obj, key, v)) return e;
  // A value out of range must have come from a member, so the lookup here can't return null.
  if (v < INT_MIN || v > INT_MAX) return typeErr(key, *member(obj, key), "int");
  out = static_cast<int>(v);
  return {};
}

Error take(const Json& obj, std::string_view key, double& out) {
  const Json* v = member(obj, key);
  if (!v || v->is_null()) return {};
  if (!v->is_number()) return typeErr(key, *v, "float64");
  out = v->get<double>();
  return {};
}

Error take(const Json& obj, std::string_view key, std::optional<int64_t>& out) {
  const Json* v = member(obj, key);
  if (!v || v->is_null()) return {};
  // Read into a local so that a failed read leaves out as it was.
  int64_t n = 0;
  if (Error e = take(obj, key, n)) return e;
  out = n;
  return {};
}

Error take(const Json& obj, std::string_view key, std::map<std::string, std::string>& out) {
  const Json* v = member(obj, key);
  if (!v || v->is_null()) return {};
  if (!v->is_object()) return typeErr(key, *v, "map[string]string");
  for (auto it = v->begin(); it != v->end(); ++it) {
    if (!it.value().is_string()) return typeErr(it.key(), it.value(), "string");
    // Entries are merged into what out already holds, unlike the vector overload, which clears
    // first.
    out[it.key()] = it.value().get<std::string>();
  }
  return {};
}

Error take(const Json& obj, std::string_view key, std::vector<std::string>& out) {
  const Json* v = member(obj, key);
  if (!v || v->is_null()) return {};
  if (!v->is_array()) return typeErr(key, *v, "[]string");
  out.clear();
  for (const Json& e : *v) {
    if (!e.is_string()) return typeErr(key, e, "string");
    out.push_back(e.get<std::string>());
  }
  return {};
}

Error take(const Json& obj, std::string_view key, std::chrono::system_clock::time_point& out) {
  const Json* v = member(obj, key);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return typeErr(key, *v, "time.Time");
  auto t = parseRFC3339(v->get_ref<const std::string&>());
  // The field, not its text: that can come from the state file.
  if (!t) return Error(format("json: cannot parse field %s as an RFC 3339 time", std::string(key)));
  out = *t;
  return {};
}

Error expectObject(const Json& value, const char* what) {
  if (value.is_object() || value.is_null()) return {};
  return Error(format("json: cannot unmarshal %s into %s", std::string(value.type_name()), what));
}

std::string formatRFC3339(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  time_t secs = static_cast<time_t>(ns / 1000000000);
  long frac = static_cast<long>(ns % 1000000000);
  // Division rounds toward zero, so before 1970 the remainder can be negative: -0.5 s gives 0 and
  // -500000000, corrected to second -1 plus 500000000.
  if (frac < 0) {
    frac += 1000000000;
    secs -= 1;
  }
  LocalTime local = localTime(secs);
  char buf[64];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local.tm);
  std::string out = buf;
  if (frac) {
    // Padding to nine digits keeps leading zeros: 50000000 ns becomes 050000000, then .05.
    std::string f = format("%09ld", frac);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  long off = local.offsetSeconds;
  if (off == 0) {
    out += "Z";
  } else {
    char sign = off < 0 ? '-' : '+';
    // The sign is taken out first so that hours and minutes come out positive: -12600 gives
    // -03:30.
    if (off < 0) off = -off;
    out += format("%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
  }
  return out;
}

std::optional<std::chrono::system_clock::time_point> parseRFC3339(std::string_view s) {
  auto digits = [&](size_t pos, size_t n, int& v) {
    if (pos + n > s.size()) return false;
    v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
      v = v * 10 + (s[i] - '0');
    }
    return true;
  };
  int Y, M, D, h, m, sec;
  // The length test comes before the fixed indexes, so s[4] to s[16] are in bounds.
  if (!digits(0, 4, Y) || s.size() < 19 || s[4] != '-' || !digits(5, 2, M) || s[7] != '-' || !digits(8, 2, D) ||
      (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(11, 2, h) || s[13] != ':' || !digits(14, 2, m) ||
      s[16] != ':' || !digits(17, 2, sec))
    return std::nullopt;
  size_t p = 19;
  long long frac = 0;
  if (p < s.size() && s[p] == '.') {
    ++p;
    int n = 0;
    while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) {
      // Digits past the ninth are read but dropped, not rounded.
      if (n < 9) {
        frac = frac * 10 + (s[p] - '0');
        ++n;
      }
      ++p;
    }
    if (n == 0) return std::nullopt;
    // Scales to nanoseconds: .5 is read as 5 and becomes 500000000.
    for (; n < 9; ++n) frac *= 10;
  }
  long off = 0;
  if (p < s.size() && (s[p] == 'Z' || s[p] == 'z')) {
    ++p;
  } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
    int oh, om;
    if (!digits(p + 1, 2, oh) || p + 3 >= s.size() || s[p + 3] != ':' || !digits(p + 4, 2, om)) return std::nullopt;
    // Seconds east of UTC, subtracted below: 12:00+02:00 has off 7200 and becomes 10:00 UTC.
    off = (oh * 3600L + om * 60L) * (s[p] == '-' ? -1 : 1);
    p += 6;
  } else {
    return std::nullopt;
  }
  // Trailing text is refused here. Second 60, a leap second, is let through and counts as the next
  // minute's first second.
  if (p != s.size() || M < 1 || M > 12 || D < 1 || D > 31 || h > 23 || m > 59 || sec > 60) return std::nullopt;
  // A day past the month's end rolls into the next, as the C library's
  // calendar arithmetic does.
  namespace chr = std::chrono;
  // February 30 becomes March 2 in a common year.
  auto day = chr::sys_days{chr::year{Y} / chr::month{static_cast<unsigned>(M)} / chr::day{static_cast<unsigned>(D)}};
  time_t secs = static_cast<time_t>(day.time_since_epoch().count()) * 86400 + h * 3600 + m * 60 + sec - off;
  // A time point holds about 292 years each side of 1970 in nanoseconds.
  // Instants far out (a zero value of year 1, "never" as year 9999) are held
  // at 1900 or 2200, so that they, and spans between them and now, still fit.
  constexpr time_t earliest = -2208988800, latest = 7258118400;
  // frac is cleared too, so a held time is exactly the limit.
  if (secs < earliest) secs = earliest, frac = 0;
  if (secs >= latest) secs = latest, frac = 0;
  using namespace std::chrono;
  // The clock's tick may be coarser than a nanosecond, which is why the cast is explicit.
  return system_clock::time_point(duration_cast<system_clock::duration>(seconds(secs) + nanoseconds(frac)));
}

}  // namespace core
