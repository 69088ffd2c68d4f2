#include "core/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace core {

Result<std::string> randomHex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (::getrandom(raw.data(), raw.size(), 0) != static_cast<ssize_t>(raw.size()))
    return Error(std::string("random: ") + std::strerror(errno));
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace core
