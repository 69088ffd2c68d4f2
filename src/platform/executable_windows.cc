/*
 * Finds the running program's own file on Windows and offers the steps to replace a program file:
 * write new contents under a path, rename over another, remove. Paths are UTF-8 strings at the
 * interface and are widened for each system call. A failure comes back as an Error that names the
 * path and the system's reason, and an empty Error means success.
 */
#include "platform/executable.h"

#include <algorithm>

#include "core/format.h"
#include "platform/paths.h"
#include "platform/win_util.h"

namespace platform {

using core::Error;

core::Result<std::string> runningExecutable() {
  std::string self = executablePath();
  if (self.empty()) return Error("can't find the running program's file");
  // Links resolved, so the replacement lands on the real file.
  HANDLE h = CreateFileW(win::wide(self).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Error(core::format("resolve %s: %s", self, win::errorText(GetLastError())));
  wchar_t buf[32768];
  DWORD n = GetFinalPathNameByHandleW(h, buf, sizeof buf / sizeof buf[0], FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  // Saved before CloseHandle, which may change the thread's last error.
  DWORD err = GetLastError();
  CloseHandle(h);
  // A count at or above the buffer's size means the path did not fit, so buf can't be used.
  if (n == 0 || n >= sizeof buf / sizeof buf[0]) return Error(core::format("resolve %s: %s", self, win::errorText(err)));
  std::wstring path(buf, n);
  // The longer prefix is tested first because it also matches the shorter one. From
  // \\?\UNC\srv\share, substr(7) leaves \srv\share, and the added backslash gives \\srv\share.
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) path = L"\\" + path.substr(7);
  else if (path.rfind(L"\\\\?\\", 0) == 0) path = path.substr(4);
  return win::utf8(path);
}

Error writeExecutableFile(const std::string& path, std::string_view data) {
  std::wstring w = win::wide(path);
  // A file that isn't there is fine: CREATE_NEW below needs the name to be free.
  if (!DeleteFileW(w.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
    return Error(core::format("remove %s: %s", path, win::errorText(GetLastError())));
  HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Error(core::format("create %s: %s", path, win::errorText(GetLastError())));
  auto fail = [&](const char* what) {
    // The message is built first, since closing and deleting may overwrite the last error.
    Error e(core::format("%s %s: %s", what, path, win::errorText(GetLastError())));
    CloseHandle(h);
    DeleteFileW(w.c_str());
    return e;
  };
  std::string_view rest = data;
  while (!rest.empty()) {
    DWORD n = 0;
    // WriteFile counts in a DWORD, so larger data goes in pieces of at most 1 GiB.
    DWORD want = static_cast<DWORD>(std::min<size_t>(rest.size(), 1 << 30));
    if (!WriteFile(h, rest.data(), want, &n, nullptr)) return fail("write");
    rest.remove_prefix(n);
  }
  if (!FlushFileBuffers(h)) return fail("sync");
  CloseHandle(h);
  return {};
}

Error renameFile(const std::string& from, const std::string& to) {
  if (!MoveFileExW(win::wide(from).c_str(), win::wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return Error(core::format("rename %s %s: %s", from, to, win::errorText(GetLastError())));
  return {};
}

Error removeFile(const std::string& path) {
  if (!DeleteFileW(win::wide(path).c_str())) {
    DWORD err = GetLastError();
    // A file already gone counts as removed.
    if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND)
      return Error(core::format("remove %s: %s", path, win::errorText(err)));
  }
  return {};
}

const char* osName() { return "windows"; }
const char* archName() { return "amd64"; }
const char* executableSuffix() { return ".exe"; }

}  // namespace platform
