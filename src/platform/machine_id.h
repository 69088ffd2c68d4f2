#pragma once
#include <string>

#include "core/error.h"

namespace platform {

// The machine's stable identifier, exactly as stored, one trailing newline removed.
core::Result<std::string> machineID();

}  // namespace platform
