/*
 * Maps a handful of POSIX calls onto Win32 and the C runtime, turning Windows failures into the
 * return values and errno that POSIX callers test. The two positioned transfers share one helper
 * that packs the offset and another that finds the descriptor's handle.
 */
#include <winsock2.h>
#include <windows.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "platform/posix_windows.h"

namespace {

// Win32 takes the offset as two 32-bit halves: 0x100000005 becomes Offset 5 and OffsetHigh 1.
OVERLAPPED at(off_t offset) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  o.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return o;
}

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

}  // namespace

ssize_t pread(int fd, void* buf, size_t n, off_t offset) {
  OVERLAPPED o = at(offset);
  DWORD got = 0;
  if (!ReadFile(handleOf(fd), buf, static_cast<DWORD>(n), &got, &o)) {
    // ReadFile with an offset at or past the end fails with this code, where POSIX readers expect
    // a count of 0.
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    errno = EIO;
    return -1;
  }
  return static_cast<ssize_t>(got);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
  OVERLAPPED o = at(offset);
  DWORD put = 0;
  if (!WriteFile(handleOf(fd), buf, static_cast<DWORD>(n), &put, &o)) {
    errno = GetLastError() == ERROR_DISK_FULL ? ENOSPC : EIO;
    return -1;
  }
  return static_cast<ssize_t>(put);
}

int fchmod(int, int) { return 0; }

char* realpath(const char* path, char* resolved) { return _fullpath(resolved, path, MAX_PATH); }

int fallocate(int, int, off_t, off_t) {
  errno = EOPNOTSUPP;
  return -1;
}

int setsockopt(unsigned long long sock, int level, int name, const int* value, int size) {
  if (level == SOL_SOCKET && name == SO_REUSEADDR) name = SO_EXCLUSIVEADDRUSE;
  return ::setsockopt(static_cast<SOCKET>(sock), level, name, reinterpret_cast<const char*>(value), size);
}
