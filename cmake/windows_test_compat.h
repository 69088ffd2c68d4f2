// Put before every unit test compiled for Windows: the POSIX environment
// calls the tests use, over the program's own (which, unlike the C
// runtime's, can hold a variable set to "").
#pragma once
#include <stdlib.h>

#include "core/env.h"

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && core::lookupEnv(name)) return 0;
  core::putEnv(name, std::string(value));
  return 0;
}
inline int unsetenv(const char* name) {
  core::putEnv(name, std::nullopt);
  return 0;
}
