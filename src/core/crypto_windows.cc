/*
 * Computes digests and takes random bytes through the Windows CNG library, with the handles for a
 * digest opened and closed within the one call.
 */
#include <windows.h>

#include <algorithm>
#include <bcrypt.h>

#include "core/crypto.h"

namespace core {

std::string sha256(std::string_view data) {
  std::string digest(32, '\0');
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return digest;
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCRYPT_SUCCESS(BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0))) {
    // Fed in pieces: one call takes at most 4 GiB.
    constexpr size_t piece = size_t{1} << 30;
    // The hash object carries its state from piece to piece, so the result is the same as for one
    // call: 2.5 GiB goes in as 1, 1 and 0.5. Empty data skips the loop and gives the digest of no
    // bytes.
    for (size_t at = 0; at < data.size(); at += piece) {
      size_t n = std::min(piece, data.size() - at);
      BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data() + at)), static_cast<ULONG>(n), 0);
    }
    BCryptFinishHash(hash, reinterpret_cast<PUCHAR>(digest.data()), static_cast<ULONG>(digest.size()), 0);
    BCryptDestroyHash(hash);
  }
  // Closed last, after the hash that was created from it.
  BCryptCloseAlgorithmProvider(alg, 0);
  return digest;
}

Result<std::string> randomBytes(size_t n) {
  std::string raw(n, '\0');
  // Zero bytes need no call and succeed with an empty string. The null algorithm handle is allowed
  // only together with the flag for the system's preferred generator.
  if (n && !BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(raw.data()), static_cast<ULONG>(n),
                                           BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    return Error("no secure random numbers available");
  return raw;
}

}  // namespace core
