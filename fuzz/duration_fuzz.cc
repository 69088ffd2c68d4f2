// Duration text. Whatever the parser is given it must not crash or
// overflow; every span written the way durations are usually printed must
// parse back exactly; signs and concatenation must add up; and the spans the
// program prints must read back as the span, cut to the unit shown.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/duration.h"
#include "computers/duration.h"

namespace {

using core::Duration;

void fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "duration_fuzz: %s: %s\n", what, text.c_str());
  std::abort();
}

// "<int>.<fraction>" of v in units of unit, the fraction without trailing zeros.
std::string decimal(uint64_t v, uint64_t unit) {
  std::string s = std::to_string(v / unit);
  uint64_t rest = v % unit;
  if (rest == 0) return s;
  std::string f = std::to_string(rest);
  f.insert(0, std::to_string(unit).size() - 1 - f.size(), '0');
  while (f.back() == '0') f.pop_back();
  return s + "." + f;
}

// 1h2m3.5s, 1.5µs, 0s: the usual printed form of a span.
std::string usual(int64_t d) {
  if (d == 0) return "0s";
  uint64_t u = d < 0 ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
  std::string s = d < 0 ? "-" : "";
  if (u < 1000) return s + std::to_string(u) + "ns";
  if (u < 1000000) return s + decimal(u, 1000) + "\xC2\xB5s";
  if (u < 1000000000) return s + decimal(u, 1000000) + "ms";
  uint64_t h = u / 3600000000000, m = u / 60000000000 % 60;
  if (h) s += std::to_string(h) + "h";
  if (h || m) s += std::to_string(m) + "m";
  return s + decimal(u % 60000000000, 1000000000) + "s";
}

std::string withoutBlanks(std::string s) {
  std::erase(s, ' ');
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  int64_t n = in.ConsumeIntegral<int64_t>();
  std::string text = usual(n);
  auto back = api::parseDuration(text);
  if (!back || back->count() != n) fail("a printed span did not parse back", text);

  // The program's own form: cut to its unit, never rounded up.
  std::string shown = computers::fmtDur(Duration(n));
  auto read = api::parseDuration(withoutBlanks(shown));
  if (!read) fail("a shown span does not parse", shown);
  int64_t unit = n > -1000000000 && n < 1000000000 ? 1000000 : n < 3600000000000 && n > -3600000000000 ? 1000000000 : 60000000000;
  __int128 gap = static_cast<__int128>(n) - read->count();
  if (gap < 0) gap = -gap;
  if (gap >= unit) fail("a shown span is off by more than its unit", shown);

  std::string a = in.ConsumeRandomLengthString(64);
  std::string b = in.ConsumeRemainingBytesAsString();
  auto da = api::parseDuration(a);
  auto db = api::parseDuration(b);
  if (da && !a.empty() && a[0] != '-' && a[0] != '+') {
    auto neg = api::parseDuration("-" + a);
    if (!neg || neg->count() != -da->count()) fail("a sign changes more than the sign", a);
    // "0" alone needs no unit, so it cannot stand on either side.
    if (db && a != "0" && b != "0" && !b.empty() && b[0] != '-' && b[0] != '+') {
      __int128 sum = static_cast<__int128>(da->count()) + db->count();
      auto both = api::parseDuration(a + b);
      if (sum <= INT64_MAX && (!both || both->count() != sum)) fail("parts do not add up", a + b);
    }
  }
  return 0;
}
