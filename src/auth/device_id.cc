/*
 * Derives the device identifier from the machine identifier: same machine identifier, same 64 hex
 * digits; without one, its error is passed on.
 */
#include "auth/device_id.h"

#include "core/crypto.h"
#include "core/hex.h"
#include "platform/machine_id.h"

namespace auth {

std::string deviceIDFor(std::string_view machineID) {
  std::string text = "velmorane-device-v1:";
  text += machineID;
  return core::hexLower(core::sha256(text));
}

core::Result<std::string> deviceID() {
  auto id = platform::machineID();
  if (!id.ok()) return id.error();
  return deviceIDFor(*id);
}

}  // namespace auth
