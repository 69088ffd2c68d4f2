#pragma once
// Digests and secure random bytes, from the system's own crypto library
// (libcrypto on Linux, bcrypt on Windows).
#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"

namespace core {

// The SHA-256 digest of data: 32 raw bytes.
std::string sha256(std::string_view data);

// n bytes from the system's secure random source.
Result<std::string> randomBytes(size_t n);

}  // namespace core
