/*
 * Draws random bytes and spells each as two hex digits, so 16 bytes give 32 characters; a failed
 * draw returns its error.
 */
#include "core/random.h"

#include "core/crypto.h"
#include "core/hex.h"

namespace core {

Result<std::string> randomHex(size_t bytes) {
  auto raw = randomBytes(bytes);
  if (!raw.ok()) return raw.error();
  return hexLower(*raw);
}

}  // namespace core
