#include "platform/file_io.h"

#include <winsock2.h>
#include <windows.h>
#include <io.h>
#include <stdlib.h>

#include <cerrno>
#include <memory>

namespace platform {

namespace {

OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(offset);
  o.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return o;
}

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// One call moves at most a DWORD's worth.
DWORD clamp(std::size_t n) { return n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n); }

}  // namespace

// An OVERLAPPED offset on a synchronous handle reads or writes there; the
// descriptor's position does move, which no caller relies on.
std::int64_t readAt(int fd, void* buf, std::size_t n, std::uint64_t offset) {
  OVERLAPPED o = at(offset);
  DWORD got = 0;
  if (!ReadFile(handleOf(fd), buf, clamp(n), &got, &o)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    errno = EIO;
    return -1;
  }
  return got;
}

std::int64_t writeAt(int fd, const void* buf, std::size_t n, std::uint64_t offset) {
  OVERLAPPED o = at(offset);
  DWORD put = 0;
  if (!WriteFile(handleOf(fd), buf, clamp(n), &put, &o)) {
    DWORD err = GetLastError();
    errno = err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL ? ENOSPC : EIO;
    return -1;
  }
  return put;
}

bool reserve(int, std::uint64_t) { return true; }

// Windows paths here have no POSIX links to follow: made absolute only.
std::string resolvedPath(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> full(_fullpath(nullptr, path.c_str(), 0), &free);
  return full ? std::string(full.get()) : path;
}

// Permission bits mean nothing here beyond the read-only attribute, which a
// download's target, being writable, already lacks.
void setMode(int, unsigned) {}

// SO_REUSEADDR on Windows would let another program bind the same port and
// take its connections; exclusive use is the address reuse that is safe.
void reuseAddressAlone(std::intptr_t socket) {
  BOOL yes = TRUE;
  ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof(yes));
}

}  // namespace platform
