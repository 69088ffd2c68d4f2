/*
 * Looks up a file's checksum in a list and computes the SHA-256 of data as hex. The list is cut
 * into lines and each line into fields, all as views into the caller's text until a match is
 * copied out.
 */
#include "update/checksum.h"

#include <vector>

#include "core/crypto.h"
#include "core/format.h"
#include "core/hex.h"

namespace update {

namespace {

// Carriage return counts as blank, so lines ending in "\r\n" match too; '\n' has already been
// split off.
bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && space(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !space(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

}  // namespace

std::optional<std::string> expectedChecksum(std::string_view list, std::string_view name) {
  std::optional<std::string> found;
  while (!list.empty()) {
    size_t nl = list.find('\n');
    std::string_view line = list.substr(0, nl);
    // Without the npos case, nl + 1 would wrap to 0 and the loop would never end.
    list = nl == std::string_view::npos ? std::string_view{} : list.substr(nl + 1);
    auto f = fields(line);
    if (f.size() == 2 && f[1] == name) found = std::string(f[0]);
  }
  return found;
}

std::string sha256Hex(std::string_view data) {
  return core::hexLower(core::sha256(data));
}

}  // namespace update
