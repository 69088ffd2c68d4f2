#include "core/env.h"

#include <cstdlib>

namespace core {

std::optional<std::string> lookupEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string getEnv(const char* name) { return lookupEnv(name).value_or(""); }

bool envSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

}  // namespace core
