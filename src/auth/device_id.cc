#include "auth/device_id.h"

#include <openssl/sha.h>

#include "platform/machine_id.h"

namespace auth {

std::string deviceIDFor(std::string_view machineID) {
  std::string text = "velmorane-device-v1:";
  text += machineID;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : digest) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

core::Result<std::string> deviceID() {
  auto id = platform::machineID();
  if (!id.ok()) return id.error();
  return deviceIDFor(*id);
}

}  // namespace auth
