/*
 * Holds the lock as an exclusive LockFileEx range on a file handle, wrapped in a C descriptor so
 * that FileLock stores an int as on POSIX.
 */
#include <fcntl.h>
#include <io.h>

#include "platform/file_lock.h"
#include "platform/win_util.h"

namespace platform {

namespace {

// Offset 0; with both length halves at MAXDWORD the range covers the whole file. Unlocking must
// name the same range as locking.
OVERLAPPED wholeFile() { return OVERLAPPED{}; }

}  // namespace

core::Result<FileLock> FileLock::acquire(const std::string& path) {
  HANDLE h = CreateFileW(win::wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return core::Error("lock " + path + ": " + win::errorText(GetLastError()));
  // Blocks until no other process holds it; the lock goes with the handle.
  OVERLAPPED at = wholeFile();
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &at)) {
    DWORD err = GetLastError();
    CloseHandle(h);
    return core::Error("lock " + path + ": " + win::errorText(err));
  }
  // On success the descriptor owns the handle, so only the failure path below closes h directly.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR);
  if (fd < 0) {
    CloseHandle(h);
    return core::Error("lock " + path + ": out of descriptors");
  }
  return FileLock(fd);
}

void FileLock::release() {
  if (fd_ < 0) return;
  OVERLAPPED at = wholeFile();
  UnlockFileEx(win::handleOf(fd_), 0, MAXDWORD, MAXDWORD, &at);
  _close(fd_);  // closes the handle too
  fd_ = -1;
}

}  // namespace platform
