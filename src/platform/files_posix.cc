/*
 * Creates private directories, checks who may change a path, and reads or replaces whole files
 * with POSIX calls. writeFileAtomic fills a temporary file in the target's own directory, syncs it
 * and renames it over the target, while TempFile removes it on the early returns. rename replaces
 * a link itself, so a caller that wants to keep a link passes its path through resolveLinks first.
 * In the lookups, a missing file is an ordinary answer and not an error.
 */
#include "platform/files.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/format.h"
#include "platform/interrupt.h"

namespace platform {

using core::Error;

namespace {

std::string randomSuffix() {
  unsigned char raw[8];
  // Uniqueness, not secrecy, is what matters here (O_EXCL guards clashes):
  // the kernel's bytes, without waiting for its pool at early boot.
  if (::getrandom(raw, sizeof raw, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof raw)) {
    // The fallback mixes the process id with a stack address; a repeat costs only another attempt,
    // as O_EXCL refuses an existing name.
    uint64_t v = static_cast<uint64_t>(::getpid()) ^ static_cast<uint64_t>(reinterpret_cast<uintptr_t>(raw));
    std::memcpy(raw, &v, sizeof raw);
  }
  std::string out;
  for (unsigned char c : raw) out += core::format("%02x", c);
  return out;
}

// Removes the temporary file on every way out unless it was renamed, an
// interrupt's included: it may hold the sign-in tokens.
struct TempFile {
  std::string path;
  int fd = -1;
  // Set once rename succeeds; until then the destructor unlinks path, unless path is empty.
  bool renamed = false;
  Cleanup removal;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!renamed && !path.empty()) ::unlink(path.c_str());
  }
};

}  // namespace

Error makePrivateDirs(const std::string& dir) {
  // Starts at 1 so that a leading slash is not taken for an empty name: "/a/b" makes "/a", then
  // "/a/b". An existing directory is passed over, so repeating the call is harmless.
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') {
      std::string partial = dir.substr(0, i);
      if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
        return Error(core::format("mkdir %s: %s", partial, std::strerror(errno)));
    }
  }
  return {};
}

Error checkPrivate(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};  // absent, or the reader says why
  if (st.st_uid != ::geteuid())
    return Error(core::format("%s belongs to another user, who could redirect your commands to their computers: "
                              "use a configuration directory of your own (VELMORANE_CONFIG_DIR)",
                              path));
  // Either bit is enough: 0664 and 0602 are both refused, 0644 passes.
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    return Error(core::format(
        "%s is writable by other users, who could redirect your commands to their computers: fix it with chmod go-w %s",
        path, path));
  return {};
}

Error writeFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
  size_t slash = path.rfind('/');
  // For "/state.json" dir is empty, and the temporary path still starts at the root, as
  // "/.state-…".
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // ".state-1a2b….json" for "state.json": hidden, and with the same extension.
  size_t dot = base.rfind('.');
  // A name whose only dot comes first, such as ".profile", is all stem and has no extension.
  std::string stem = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
  std::string ext = stem.size() == base.size() ? "" : base.substr(dot);

  TempFile tmp;
  for (int attempt = 0; attempt < 16 && tmp.fd < 0; ++attempt) {
    tmp.path = dir + "/." + stem + "-" + randomSuffix() + ext;
    // Lives to the end of the iteration, so creating the file and registering its removal both
    // fall within it.
    HoldInterrupts made;
    tmp.fd = ::open(tmp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (tmp.fd >= 0) tmp.removal.set([path = tmp.path] { ::unlink(path.c_str()); });
    if (tmp.fd < 0 && errno != EEXIST) {
      int e = errno;
      // Cleared so that the destructor doesn't unlink a name this call never created.
      tmp.path.clear();
      return Error(core::format("create temporary file in %s: %s", dir, std::strerror(e)));
    }
  }
  // Reached with no descriptor only when all 16 names were taken.
  if (tmp.fd < 0) {
    tmp.path.clear();
    return Error("create temporary file: name clash");
  }
  // The mode exactly as asked, whatever the umask: a replaced file keeps its own.
  if (::fchmod(tmp.fd, static_cast<mode_t>(mode)) != 0)
    return Error(core::format("chmod %s: %s", tmp.path, std::strerror(errno)));
  std::string_view rest = data;
  while (!rest.empty()) {
    ssize_t n = ::write(tmp.fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(core::format("write %s: %s", tmp.path, std::strerror(errno)));
    }
    // write may take fewer bytes than asked, so the loop goes on from what is left.
    rest.remove_prefix(static_cast<size_t>(n));
  }
  // Synced before the rename, so that the new name doesn't come to stand for data not yet on disk.
  if (::fsync(tmp.fd) != 0) return Error(core::format("sync %s: %s", tmp.path, std::strerror(errno)));
  int fd = tmp.fd;
  // Forgotten before close, so the destructor can't close the same number again, even when close
  // reports an error.
  tmp.fd = -1;
  if (::close(fd) != 0) return Error(core::format("close %s: %s", tmp.path, std::strerror(errno)));
  // Both names are in one directory, which lets rename swap the file in a single step.
  if (::rename(tmp.path.c_str(), path.c_str()) != 0)
    return Error(core::format("rename %s: %s", tmp.path, std::strerror(errno)));
  tmp.renamed = true;
  return {};
}

core::Result<std::string> resolveLinks(const std::string& path) {
  // Link by link rather than realpath(): a link to a file not made yet
  // still names where that file goes.
  std::string at = path;
  // The bound ends a cycle of links, such as a to b to a, with an error.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      // The end of the chain may be a file still to be made; its name is the answer.
      if (errno == ENOENT) return at;
      return Error(core::format("%s: %s", at, std::strerror(errno)));
    }
    if (!S_ISLNK(st.st_mode)) return at;
    // Some links, such as those in /proc, report size 0, so 4096 is used for them.
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
    if (n < 0) return Error(core::format("readlink %s: %s", at, std::strerror(errno)));
    target.resize(static_cast<size_t>(n));
    size_t slash = at.rfind('/');
    // A relative target counts from the link's own directory: "/a/link" pointing to "b" gives
    // "/a/b".
    at = target.front() == '/' || slash == std::string::npos ? target : at.substr(0, slash + 1) + target;
  }
  return Error(core::format("%s: too many levels of symbolic links", path));
}

core::Result<std::optional<std::string>> readSmallFile(const std::string& path, size_t cap) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Error(core::format("open %s: %s", path, std::strerror(errno)));
  }
  std::string data;
  char buf[16384];
  Error failed;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = Error(core::format("read %s: %s", path, std::strerror(errno)));
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
    // Checked after each piece, so at most one buffer beyond cap is held; a file of exactly cap
    // bytes passes.
    if (data.size() > cap) {
      failed = Error(core::format("%s is larger than %d bytes", path, cap));
      break;
    }
  }
  ::close(fd);
  if (failed) return failed;
  return std::optional<std::string>(std::move(data));
}

core::Result<std::optional<unsigned>> fileMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<unsigned>();
    return Error(core::format("%s: %s", path, std::strerror(errno)));
  }
  // Drops the file type and keeps the permission, set-id and sticky bits.
  return std::optional<unsigned>(static_cast<unsigned>(st.st_mode & 07777));
}

}  // namespace platform
