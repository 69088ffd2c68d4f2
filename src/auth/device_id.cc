#include "auth/device_id.h"

#include <openssl/sha.h>

#include "core/format.h"
#include "platform/machine_id.h"

namespace auth {

std::string deviceIDFor(std::string_view machineID) {
  std::string text = "velmorane-device-v1:";
  text += machineID;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return core::hexLower(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

core::Result<std::string> deviceID() {
  auto id = platform::machineID();
  if (!id.ok()) return id.error();
  return deviceIDFor(*id);
}

}  // namespace auth
