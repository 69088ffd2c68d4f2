#pragma once
// Unguessable names: temporary files, multipart boundaries.
#include <cstddef>
#include <string>

#include "core/error.h"

namespace core {

// bytes from the system's secure random source, as lowercase hex digits.
Result<std::string> randomHex(size_t bytes);

}  // namespace core
