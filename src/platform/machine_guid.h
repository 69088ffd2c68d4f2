#pragma once
// The machine GUID in what `reg query HKLM\SOFTWARE\Microsoft\Cryptography
// /v MachineGuid` prints; kept apart from running the tool so any system can
// test it.
#include <string>
#include <string_view>

#include "core/error.h"

namespace platform {

// The value as printed, up to the first white space; "no machine ID found"
// when the output has none.
core::Result<std::string> machineGuidIn(std::string_view regOutput);

}  // namespace platform
