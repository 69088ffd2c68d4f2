/*
 * Finds the user's folders from environment variables, falling back to the shell's known folders,
 * and returns each path as UTF-8.
 */
#include <shlobj.h>

#include "platform/paths.h"
#include "platform/win_util.h"

namespace platform {

namespace {

std::string environment(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return "";
  std::wstring value(n, L'\0');
  // The first call counts the terminating null, this one doesn't: for "C:\x" n is 5, then 4, and
  // the resize drops the null.
  n = GetEnvironmentVariableW(name, value.data(), n);
  value.resize(n);
  return win::utf8(value);
}

}  // namespace

std::string userConfigDir() {
  // The roaming application data folder.
  std::string appData = environment(L"APPDATA");
  if (!appData.empty()) return appData;
  wchar_t* path = nullptr;
  std::string dir;
  if (SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path) == S_OK) dir = win::utf8(path);
  // Freed whether or not the call succeeded; a null pointer is fine here.
  CoTaskMemFree(path);
  return dir;
}

std::string homeDir() {
  std::string profile = environment(L"USERPROFILE");
  if (!profile.empty()) return profile;
  wchar_t* path = nullptr;
  std::string dir;
  if (SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &path) == S_OK) dir = win::utf8(path);
  CoTaskMemFree(path);
  return dir;
}

std::string tempDir() {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0 || n > MAX_PATH) return ".";
  std::wstring dir(buf, n);
  // A drive root keeps its backslash: "C:\" has 3 characters and stays, "C:\Temp\" becomes
  // "C:\Temp".
  if (dir.size() > 3 && dir.back() == L'\\') dir.pop_back();
  return win::utf8(dir);
}

std::string executablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return "";
    // A result as long as the buffer means the path was cut, so the buffer doubles, 260 to 520,
    // and the call is repeated.
    if (n < buf.size()) return win::utf8(std::wstring_view(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

const char* pathSeparators() { return "/\\"; }

}  // namespace platform
