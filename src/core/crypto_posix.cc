/*
 * Computes digests with OpenSSL and takes random bytes from the kernel.
 */
#include <openssl/sha.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "core/crypto.h"

namespace core {

std::string sha256(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  // The length is given because a digest may contain zero bytes, which would end a C string early.
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

Result<std::string> randomBytes(size_t n) {
  std::string raw(n, '\0');
  size_t got = 0;
  while (got < n) {  // getrandom returns at most 32 MiB per call
    // May return fewer bytes than asked for; got moves on and the loop requests the rest.
    ssize_t k = ::getrandom(raw.data() + got, n - got, 0);
    if (k < 0) {
      // Interrupted by a signal: nothing was added, so ask again for the same range.
      if (errno == EINTR) continue;
      return Error(std::string("no secure random numbers available: ") + std::strerror(errno));
    }
    got += static_cast<size_t>(k);
  }
  return raw;
}

}  // namespace core
