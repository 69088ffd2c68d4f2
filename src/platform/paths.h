#pragma once
#include <string>

namespace platform {

// The per-user configuration directory ($XDG_CONFIG_HOME, else ~/.config);
// empty when there is none.
std::string userConfigDir();
// The user's home directory ($HOME, else the account's; on Windows the
// profile folder); empty when there is none.
std::string homeDir();
// The temporary directory ($TMPDIR, else /tmp).
std::string tempDir();
// The path of the running executable; empty when unknown.
std::string executablePath();
// What separates the elements of a local path: "/", and on Windows also "\\".
const char* pathSeparators();

}  // namespace platform
