/*
 * Makes the random strings and the challenge of a PKCE sign-in; both pass raw bytes through the
 * same base64url encoder, which turns three bytes into four characters.
 */
#include "oauth/pkce.h"

#include "core/crypto.h"

namespace oauth {

std::string base64url(std::string_view bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  // Without the cast to unsigned, a byte above 0x7F could be sign-extended and spoil its
  // neighbours' bits in v.
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += alphabet[v & 63];
  }
  // One byte left gives two characters and two give three, the missing low bits being zero: "f"
  // (0x66) splits into 25 and 32, "Zg".
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    unsigned v = at(i) << 16;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
  } else if (rest == 2) {
    unsigned v = at(i) << 16 | at(i + 1) << 8;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
  }
  return out;
}

core::Result<std::string> randString() {
  auto raw = core::randomBytes(32);
  if (!raw.ok()) return raw.error();
  return base64url(*raw);
}

std::string codeChallenge(std::string_view verifier) {
  return base64url(core::sha256(verifier));
}

}  // namespace oauth
