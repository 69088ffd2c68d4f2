#pragma once
#include <string>
#include <string_view>

#include "core/error.h"

namespace update {

// Puts data in place of the executable at path, which may be the running
// program: the new file is written beside it as path.new (mode 0755), the
// old one is moved to path.old (the previous update's is deleted first) and
// the new one is renamed into place. On failure path still holds a program
// that runs and no path.new is left behind. Replacements of one path take
// turns through the lock file path.lock, and one that finds data already
// in place leaves everything as it is, path.old included.
core::Error replaceBinary(const std::string& path, std::string_view data);

}  // namespace update
