#include <cstdlib>

#include "core/env.h"

namespace core {

// An empty value removes the variable on Windows; getenv then sees none.
void putEnv(const char* name, const std::optional<std::string>& value) {
  ::_putenv_s(name, value ? value->c_str() : "");
}

}  // namespace core
