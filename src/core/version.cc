// Compiled with VELMORANE_VERSION set (src/core/CMakeLists.txt). An
// executable that links its own copy of this file, built with another
// value, reports that version instead: the library's copy is then never
// pulled in.
#include "core/build_config.h"

#ifndef VELMORANE_VERSION
#error "VELMORANE_VERSION must be defined"
#endif

namespace core::build {
const char* const version = VELMORANE_VERSION;
}  // namespace core::build
