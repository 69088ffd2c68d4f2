#pragma once
// Files the program writes for itself: private directories and whole-file
// replacement. Callers rely on:
// - makePrivateDirs creates the directory and its missing parents, readable
//   by the user only where the platform has such modes;
// - after writeFileAtomic a reader sees either the old file or the new one
//   whole, never a mix, even with several processes writing at once (the
//   last rename wins); on failure the old file is untouched and no
//   temporary file is left behind.
#include <string>
#include <string_view>

#include "core/error.h"

namespace platform {

core::Error makePrivateDirs(const std::string& dir);

// An error saying how to fix it when path (a file or directory, followed
// through links) could be changed by another local user: owned by another
// user, or writable by its group or by others. Nothing to say for a path
// that does not exist. Windows keeps to the per-user profile's access lists.
core::Error checkPrivate(const std::string& path);

// Writes data to a new file of a unique name beside path, with the given
// permission bits (POSIX modes; the Windows side ignores them), flushes it
// to disk and renames it over path.
core::Error writeFileAtomic(const std::string& path, std::string_view data, unsigned mode);

}  // namespace platform
