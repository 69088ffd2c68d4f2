#pragma once
// Bytes as lowercase hexadecimal: request IDs, digests, random names.
#include <string>
#include <string_view>

namespace core {

std::string hexLower(std::string_view bytes);

}  // namespace core
