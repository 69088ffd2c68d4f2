#pragma once
// The running program's own file, and the few operations that replace it
// while it runs. Callers rely on:
// - runningExecutable() names the file this process was started from, with
//   every symbolic link resolved, so a replacement lands on the real file
//   and a link to it keeps working;
// - renameFile may move the running program's file aside, and may move a
//   new file onto a name that no longer has a file. (Windows lets a running
//   .exe be renamed but neither deleted nor overwritten; that is why the
//   old program is moved aside instead of being written over.)
// - writeExecutableFile creates a file the user can run, replacing a
//   leftover of that name, and has it on disk before it returns;
// - the suffix is the one the platform's programs carry.
#include <string>
#include <string_view>

#include "core/error.h"

namespace platform {

core::Result<std::string> runningExecutable();

// Writes data to path as a new runnable file (mode 0755 on POSIX). On
// failure nothing is left at path.
core::Error writeExecutableFile(const std::string& path, std::string_view data);

core::Error renameFile(const std::string& from, const std::string& to);
// Removes a file if it is there; errors are the caller's to ignore.
core::Error removeFile(const std::string& path);

// ".exe" or "".
const char* executableSuffix();

}  // namespace platform
