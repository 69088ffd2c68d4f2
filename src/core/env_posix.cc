/*
 * Reads and changes the process environment through the C library.
 */
#include <cstdlib>

#include "core/env.h"

namespace core {

std::optional<std::string> lookupEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  // Copied, because a later change to the environment may invalidate the pointer.
  return std::string(v);
}

void putEnv(const char* name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

}  // namespace core
