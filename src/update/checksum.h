#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace update {

// The checksum a SHA256SUMS list gives for name: from lines of exactly two
// fields, the last one whose second field is name ("*name" is another name).
std::optional<std::string> expectedChecksum(std::string_view list, std::string_view name);

// 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view data);

}  // namespace update
