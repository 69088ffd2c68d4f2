#include "core/env.h"

#include <cstdlib>

namespace core {

// lookupEnv is in env_posix.cc and env_windows.cc.

std::string getEnv(const char* name) { return lookupEnv(name).value_or(""); }

bool envSet(const char* name) {
  auto v = lookupEnv(name);
  return v && !v->empty();
}

}  // namespace core
