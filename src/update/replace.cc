#include "update/replace.h"

#include <fstream>

#include "platform/executable.h"
#include "platform/file_lock.h"

namespace update {

namespace {

// Whether the file at path holds exactly data.
bool holds(const std::string& path, std::string_view data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  char buf[65536];
  size_t at = 0;
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    auto n = static_cast<size_t>(in.gcount());
    if (at + n > data.size() || data.substr(at, n) != std::string_view(buf, n)) return false;
    at += n;
  }
  return at == data.size();
}

}  // namespace

core::Error replaceBinary(const std::string& path, std::string_view data) {
  // One replacement at a time: two at once write over each other's path.new
  // and delete each other's path.old.
  auto lock = platform::FileLock::acquire(path + ".lock");
  if (!lock.ok()) return lock.error();
  // An update that ran meanwhile has put these very bytes in place; doing it
  // again would move them over the backup of the program before them.
  if (holds(path, data)) return {};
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
