// Put before every unit test compiled for Windows: the POSIX environment
// calls the tests use, which the Windows C runtime names differently.
#pragma once
#include <stdlib.h>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && getenv(name)) return 0;
  return _putenv_s(name, value);
}
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
