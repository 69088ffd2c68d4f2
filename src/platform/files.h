#pragma once
// Files the program writes for itself: private directories and whole-file
// replacement. Callers rely on:
// - makePrivateDirs creates the directory and its missing parents, readable
//   by the user only where the platform has such modes;
// - after writeFileAtomic a reader sees either the old file or the new one
//   whole, never a mix, even with several processes writing at once (the
//   last rename wins); on failure the old file is untouched and no
//   temporary file is left behind.
#include <optional>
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
// The file path names, every symbolic link on the way followed; path itself
// when it does not exist. A write through the result replaces the file a
// link points to and keeps the link.
core::Result<std::string> resolveLinks(const std::string& path);

// The permission bits of an existing file (POSIX modes; 0600 on Windows);
// nothing when it does not exist, an error when it cannot be looked at.
core::Result<std::optional<unsigned>> fileMode(const std::string& path);

// A whole small file; nothing when it does not exist, an error when it
// cannot be read or is over cap bytes.
core::Result<std::optional<std::string>> readSmallFile(const std::string& path, size_t cap);

core::Error writeFileAtomic(const std::string& path, std::string_view data, unsigned mode);

}  // namespace platform
