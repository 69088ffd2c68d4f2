/*
 * Turns text such as 1h30m or -1.5s into a duration, and reads settings of that form from the
 * environment. parseDuration takes number and unit pairs one after another, adding them up in
 * nanoseconds as an unsigned size; the sign is applied at the end. Each step checks for overflow
 * before its result is used.
 */
#include "api/duration.h"

#include <cstdint>
#include <string>

#include "core/env.h"

namespace api {

namespace {

// One above the largest int64_t, because the most negative duration has exactly this size.
constexpr uint64_t limit = uint64_t{1} << 63;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Leading digits of s as an integer; false on overflow.
bool leadingInt(std::string_view& s, uint64_t& v) {
  size_t i = 0;
  v = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    // Tested before multiplying, so v * 10 can't wrap around.
    if (v > limit / 10) return false;
    v = v * 10 + static_cast<uint64_t>(s[i] - '0');
    if (v > limit) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Leading digits after a decimal point: the digits as an integer and the
// power of ten they are scaled by; digits past what fits are dropped.
void leadingFraction(std::string_view& s, uint64_t& f, double& scale) {
  size_t i = 0;
  f = 0;
  scale = 1;
  bool overflow = false;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    // Digits beyond the precision are still consumed, or they would be taken for the start of the
    // unit.
    if (overflow) continue;
    if (f > (limit - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = f * 10 + static_cast<uint64_t>(s[i] - '0');
    if (y > limit) {
      overflow = true;
      continue;
    }
    f = y;
    scale *= 10;
  }
  s.remove_prefix(i);
}

std::optional<uint64_t> unitOf(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") return 1000;
  if (u == "ms") return 1000000;
  if (u == "s") return 1000000000;
  if (u == "m") return uint64_t{60} * 1000000000;
  if (u == "h") return uint64_t{3600} * 1000000000;
  return std::nullopt;
}

}  // namespace

std::optional<core::Duration> parseDuration(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number accepted without a unit, with or without a sign.
  if (s == "0") return core::Duration{0};
  if (s.empty()) return std::nullopt;
  uint64_t d = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return std::nullopt;
    size_t before = s.size();
    uint64_t v = 0;
    if (!leadingInt(s, v)) return std::nullopt;
    bool pre = before != s.size();
    bool post = false;
    uint64_t f = 0;
    double scale = 1;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t at = s.size();
      leadingFraction(s, f, scale);
      post = at != s.size();
    }
    // Rejects a lone point, as in ".s"; "1.s" and ".5s" both pass.
    if (!pre && !post) return std::nullopt;
    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !isDigit(s[i])) ++i;
    if (i == 0) return std::nullopt;
    auto unit = unitOf(s.substr(0, i));
    if (!unit) return std::nullopt;
    s.remove_prefix(i);
    if (v > limit / *unit) return std::nullopt;
    v *= *unit;
    if (f > 0) {
      // For 1.5h, f is 5 and scale 10, so half of 3600 seconds is added to the whole hour.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(*unit) / scale));
      if (v > limit) return std::nullopt;
    }
    // d never exceeds limit, so this subtraction can't wrap.
    if (v > limit - d) return std::nullopt;
    d += v;
  }
  // Unsigned negation also handles a size of exactly 2^63, which the positive case below has to
  // refuse.
  if (neg) return core::Duration{static_cast<int64_t>(0 - d)};
  if (d > limit - 1) return std::nullopt;
  return core::Duration{static_cast<int64_t>(d)};
}

core::Duration durationSetting(const char* name, core::Duration fallback) {
  std::string text = core::getEnv(name);
  if (text.empty()) return fallback;
  // Up to nine bare digits are seconds, few enough to fit as nanoseconds; a longer run has no unit
  // for parseDuration and gives the fallback.
  if (text.find_first_not_of("0123456789") == std::string::npos && text.size() < 10)
    return std::chrono::seconds(std::stoll(text));
  auto d = parseDuration(text);
  if (!d || *d < core::Duration::zero()) return fallback;
  return *d;
}

}  // namespace api
