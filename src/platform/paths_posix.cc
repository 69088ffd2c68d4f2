/*
 * Answers each path question from the environment first where a variable exists, then from a
 * fallback.
 */
#include <climits>
#include <pwd.h>
#include <unistd.h>

#include "core/env.h"
#include "platform/paths.h"

namespace platform {

std::string userConfigDir() {
  std::string x = core::getEnv("XDG_CONFIG_HOME");
  // A relative value is passed over: "conf" leads to ~/.config, "/conf" is used.
  if (!x.empty() && x[0] == '/') return x;
  std::string home = core::getEnv("HOME");
  if (home.empty()) return "";
  return home + "/.config";
}

std::string homeDir() {
  std::string home = core::getEnv("HOME");
  if (!home.empty()) return home;
  const struct passwd* pw = ::getpwuid(::getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

std::string tempDir() {
  std::string t = core::getEnv("TMPDIR");
  return t.empty() ? "/tmp" : t;
}

std::string executablePath() {
  char buf[PATH_MAX];
  // readlink adds no terminating null, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, static_cast<size_t>(n));
}

const char* pathSeparators() { return "/"; }

}  // namespace platform
