#pragma once
// The device identifier the free trial is bound to: a digest of the machine
// identifier, so the identifier itself never leaves the machine.
#include <string>
#include <string_view>

#include "core/error.h"

namespace auth {

// Lowercase hex SHA-256 of "velmorane-device-v1:" followed by machineID.
std::string deviceIDFor(std::string_view machineID);

// deviceIDFor(platform::machineID()); the machine identifier's error unchanged.
core::Result<std::string> deviceID();

}  // namespace auth
