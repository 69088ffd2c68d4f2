/*
 * Finds, writes, renames and removes program files with POSIX calls. The functions share no state,
 * and a failed system call comes back as an Error with the operation, the path and errno's text.
 * Writing goes from a new file through the data and the final mode to a sync, and a failure after
 * creation removes the file again.
 */
#include "platform/executable.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/format.h"
#include "platform/paths.h"

namespace platform {

using core::Error;

core::Result<std::string> runningExecutable() {
  std::string self = executablePath();
  if (self.empty()) return Error("can't find the running program's file");
  char resolved[PATH_MAX];
  if (!::realpath(self.c_str(), resolved)) return Error(core::format("resolve %s: %s", self, std::strerror(errno)));
  return std::string(resolved);
}

Error writeExecutableFile(const std::string& path, std::string_view data) {
  // A leftover of an interrupted update goes first, and O_EXCL with
  // O_NOFOLLOW makes sure the bytes land in a new file of our own, not
  // through a link someone left at that name.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Error(core::format("remove %s: %s", path, std::strerror(errno)));
  // Only the owner has access while the bytes go in; the fchmod below opens the file to others
  // once it is whole.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return Error(core::format("create %s: %s", path, std::strerror(errno)));
  auto fail = [&](const char* what) {
    // Built first, because close and unlink may change errno.
    Error e(core::format("%s %s: %s", what, path, std::strerror(errno)));
    ::close(fd);
    ::unlink(path.c_str());
    return e;
  };
  std::string_view rest = data;
  while (!rest.empty()) {
    // write may take fewer bytes than asked, so rest moves on by what was taken.
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  // Exactly 0755, whatever the umask says.
  if (::fchmod(fd, 0755) != 0) return fail("chmod");
  if (::fsync(fd) != 0) return fail("sync");
  // Not through fail, which would close fd a second time; the number might by then belong to
  // another file.
  if (::close(fd) != 0) {
    Error e(core::format("close %s: %s", path, std::strerror(errno)));
    ::unlink(path.c_str());
    return e;
  }
  return {};
}

Error renameFile(const std::string& from, const std::string& to) {
  // An existing file at to is replaced in one step.
  if (::rename(from.c_str(), to.c_str()) != 0) return Error(core::format("rename %s %s: %s", from, to, std::strerror(errno)));
  return {};
}

Error removeFile(const std::string& path) {
  // A file that is already gone counts as removed.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Error(core::format("remove %s: %s", path, std::strerror(errno)));
  return {};
}

const char* executableSuffix() { return ""; }

}  // namespace platform
