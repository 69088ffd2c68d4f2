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
  bool renamed = false;
  Cleanup removal;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!renamed && !path.empty()) ::unlink(path.c_str());
  }
};

}  // namespace

Error makePrivateDirs(const std::string& dir) {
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
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    return Error(core::format(
        "%s is writable by other users, who could redirect your commands to their computers: fix it with chmod go-w %s",
        path, path));
  return {};
}

Error writeFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // ".state-1a2b….json" for "state.json": hidden, and with the same extension.
  size_t dot = base.rfind('.');
  std::string stem = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
  std::string ext = stem.size() == base.size() ? "" : base.substr(dot);

  TempFile tmp;
  for (int attempt = 0; attempt < 16 && tmp.fd < 0; ++attempt) {
    tmp.path = dir + "/." + stem + "-" + randomSuffix() + ext;
    HoldInterrupts made;
    tmp.fd = ::open(tmp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (tmp.fd >= 0) tmp.removal.set([path = tmp.path] { ::unlink(path.c_str()); });
    if (tmp.fd < 0 && errno != EEXIST) {
      int e = errno;
      tmp.path.clear();
      return Error(core::format("create temporary file in %s: %s", dir, std::strerror(e)));
    }
  }
  if (tmp.fd < 0) {
    tmp.path.clear();
    return Error("create temporary file: name clash");
  }
  std::string_view rest = data;
  while (!rest.empty()) {
    ssize_t n = ::write(tmp.fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(core::format("write %s: %s", tmp.path, std::strerror(errno)));
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(tmp.fd) != 0) return Error(core::format("sync %s: %s", tmp.path, std::strerror(errno)));
  int fd = tmp.fd;
  tmp.fd = -1;
  if (::close(fd) != 0) return Error(core::format("close %s: %s", tmp.path, std::strerror(errno)));
  if (::rename(tmp.path.c_str(), path.c_str()) != 0)
    return Error(core::format("rename %s: %s", tmp.path, std::strerror(errno)));
  tmp.renamed = true;
  return {};
}

}  // namespace platform
