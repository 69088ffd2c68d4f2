/*
 * Compares dotted versions by splitting both and comparing the parts as numbers from left to
 * right.
 */
#include "update/newer.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace update {

namespace {

std::vector<std::string_view> parts(std::string_view v) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t dot = v.find('.', start);
    // Empty pieces are kept, so "" gives one part and "1..2" gives three.
    out.push_back(v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// A plain decimal number, else 0 ("1a", "-1", "" and the like). Huge
// numbers saturate rather than wrap around.
uint64_t number(std::string_view p) {
  if (p.empty()) return 0;
  uint64_t n = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return 0;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // n * 10 + d fits exactly when n is at most (UINT64_MAX - d) / 10, so the test has to come
    // before the multiplication.
    n = n > (UINT64_MAX - d) / 10 ? UINT64_MAX : n * 10 + d;
  }
  return n;
}

}  // namespace

bool newer(std::string_view a, std::string_view b) {
  auto pa = parts(a), pb = parts(b);
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    uint64_t x = i < pa.size() ? number(pa[i]) : 0;
    uint64_t y = i < pb.size() ? number(pb[i]) : 0;
    // The first difference decides: 1.10 is newer than 1.2 because 10 > 2.
    if (x != y) return x > y;
  }
  return false;
}

}  // namespace update
