/*
 * The Windows side of private directories and whole-file reads and replacement, built on Win32
 * calls with paths widened from UTF-8. writeFileAtomic writes and flushes a temporary file beside
 * the target, closes it and moves it over the target, trying again for a while when access is
 * denied. POSIX permission bits have no part here: the mode passed in is unused and fileMode
 * reports a fixed value.
 */
#include "platform/files.h"

#include <algorithm>

#include "core/crypto.h"
#include "core/format.h"
#include "core/hex.h"
#include "platform/interrupt.h"
#include "platform/win_util.h"

namespace platform {

using core::Error;

namespace {

bool separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

Error makePrivateDirs(const std::string& dir) {
  // "C:" and "\\server\share" are roots, not directories to make.
  size_t start = 1;
  // Skips the drive and its separator: "C:\a\b" makes "C:\a", then "C:\a\b".
  if (dir.size() >= 2 && dir[1] == ':') start = 3;
  else if (dir.size() >= 2 && separator(dir[0]) && separator(dir[1])) {
    size_t parts = 0;
    // Stops just past the separator that ends the share: for "\\srv\share\a" start is 12, the
    // index of "a".
    for (start = 2; start < dir.size() && parts < 2; ++start)
      if (separator(dir[start])) ++parts;
  }
  for (size_t i = start; i <= dir.size(); ++i) {
    if (i == dir.size() || separator(dir[i])) {
      std::string partial = dir.substr(0, i);
      // An existing name is passed over, so parents already there don't stop the walk.
      if (!CreateDirectoryW(win::wide(partial).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return Error(core::format("mkdir %s: %s", partial, win::errorText(GetLastError())));
    }
  }
  return {};
}

Error checkPrivate(const std::string&) { return {}; }

Error writeFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
  size_t slash = path.find_last_of("/\\");
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = base.rfind('.');
  // A leading dot doesn't begin an extension, so ".profile" stays whole.
  std::string stem = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
  std::string ext = stem.size() == base.size() ? "" : base.substr(dot);

  std::wstring tmp;
  HANDLE h = INVALID_HANDLE_VALUE;
  // An interrupt removes the file, which may hold the sign-in tokens; it may
  // do so while the file is open (the last handle closed deletes it).
  Cleanup removal;
  for (int attempt = 0; attempt < 16 && h == INVALID_HANDLE_VALUE; ++attempt) {
    auto suffix = core::randomBytes(8);
    if (!suffix.ok()) return suffix.error();
    // Eight random bytes make 16 hex digits; should the name exist all the same, CREATE_NEW fails
    // and the loop draws another.
    tmp = win::wide(dir + "\\." + stem + "-" + core::hexLower(*suffix) + ext);
    // Covers both the creation and the registration of the removal, as it lives to the end of the
    // iteration.
    HoldInterrupts made;
    h = CreateFileW(tmp.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) removal.set([tmp] { DeleteFileW(tmp.c_str()); });
    // Only a name clash is worth another attempt. No file was made here, so there is nothing to
    // delete.
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
      return Error(core::format("create temporary file in %s: %s", dir, win::errorText(GetLastError())));
  }
  if (h == INVALID_HANDLE_VALUE) return Error("create temporary file: name clash");
  auto fail = [&](const char* what) {
    // Reads the last error before CloseHandle and DeleteFileW can overwrite it.
    Error e(core::format("%s %s: %s", what, win::utf8(tmp), win::errorText(GetLastError())));
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    DeleteFileW(tmp.c_str());
    return e;
  };
  std::string_view rest = data;
  while (!rest.empty()) {
    DWORD n = 0;
    // The count is a DWORD, so one call is given at most 1 GiB.
    if (!WriteFile(h, rest.data(), static_cast<DWORD>(std::min<size_t>(rest.size(), 1 << 30)), &n, nullptr))
      return fail("write");
    rest.remove_prefix(n);
  }
  if (!FlushFileBuffers(h)) return fail("sync");
  CloseHandle(h);
  // Tells fail that the handle is closed, so a failed rename only deletes the file.
  h = INVALID_HANDLE_VALUE;
  // Replaces the file in one step; a reader holding it open may make this
  // fail for a moment, so it is tried a few times.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(tmp.c_str(), win::wide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) break;
    // At most 21 tries with 20 pauses of 10 ms, about 200 ms in all. Any error but access denied
    // ends it at once.
    if (attempt == 20 || GetLastError() != ERROR_ACCESS_DENIED) return fail("rename");
    Sleep(10);
  }
  return {};
}

// Links on Windows are rare in a profile and followed by the file calls.
core::Result<std::string> resolveLinks(const std::string& path) { return path; }

core::Result<std::optional<std::string>> readSmallFile(const std::string& path, size_t cap) {
  // Shares everything, so this read doesn't stop another process from opening the file to write or
  // delete it.
  HANDLE h = CreateFileW(win::wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    // A missing parent directory counts as a missing file too.
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return std::optional<std::string>();
    return Error(core::format("open %s: %s", path, win::errorText(e)));
  }
  std::string data;
  char buf[16384];
  Error failed;
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) failed = Error(core::format("read %s: %s", path, win::errorText(GetLastError())));
    // A successful read of 0 bytes is the end of the file.
    if (failed || n == 0) break;
    data.append(buf, n);
    // Tested after each piece: exactly cap bytes pass, and one more fails.
    if (data.size() > cap) {
      failed = Error(core::format("%s is larger than %d bytes", path, cap));
      break;
    }
  }
  // Success and failure both leave the loop by break, so the handle is closed here once for
  // either.
  CloseHandle(h);
  if (failed) return failed;
  return std::optional<std::string>(std::move(data));
}

core::Result<std::optional<unsigned>> fileMode(const std::string& path) {
  DWORD attrs = GetFileAttributesW(win::wide(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return std::optional<unsigned>();
    return Error(core::format("%s: %s", path, win::errorText(e)));
  }
  // The attributes only show that the file exists; the mode is the same for every file.
  return std::optional<unsigned>(0600u);
}

}  // namespace platform
