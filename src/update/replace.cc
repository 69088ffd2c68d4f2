#include "update/replace.h"

#include "platform/executable.h"

namespace update {

core::Error replaceBinary(const std::string& path, std::string_view data) {
  const std::string fresh = path + ".new", old = path + ".old";
  if (core::Error e = platform::writeExecutableFile(fresh, data)) return e;
  platform::removeFile(old);
  if (core::Error e = platform::renameFile(path, old)) {
    platform::removeFile(fresh);
    return e;
  }
  if (core::Error e = platform::renameFile(fresh, path)) {
    platform::removeFile(fresh);
    // Nothing would be left at path: put the old program back.
    platform::renameFile(old, path);
    return e;
  }
  return {};
}

}  // namespace update
