#pragma once
// What scripts/windows hands the tests that run the Windows build:
//   VELMORANE_WINE        a program that runs a Windows .exe (wine in a prefix of its own)
//   VELMORANE_WINDOWS_EXE velmorane.exe, built as this version
//   VELMORANE_WINDOWS_NEXT the same program built as 0.2.0
//   VELMORANE_CONSOLE_SIZE console_size.exe, which reports the console's size
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace e2e {

inline std::string setting(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) throw std::runtime_error(std::string(name) + " is not set: run scripts/windows");
  return v;
}

inline const std::string& exe() {
  static std::string path = setting("VELMORANE_WINDOWS_EXE");
  return path;
}

// The same path as the Windows program sees it: drive Z: is the root here.
inline std::string windowsPath(const std::string& path) {
  std::string out = "Z:";
  for (char c : path) out += c == '/' ? '\\' : c;
  return out;
}

}  // namespace e2e
