#include "core/random.h"

#include "core/hex.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace core {

Result<std::string> randomHex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (::getrandom(raw.data(), raw.size(), 0) != static_cast<ssize_t>(raw.size()))
    return Error(std::string("random: ") + std::strerror(errno));
  return hexLower({reinterpret_cast<const char*>(raw.data()), raw.size()});
}

}  // namespace core
