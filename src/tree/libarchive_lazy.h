#pragma once
// The libarchive functions the program calls, reached through the table
// below. On Linux the library is not linked: its dependency chain
// (compression libraries, XML, ACLs) would be loaded at every start, also by
// commands that copy no directory, so the first use opens it
// (libarchive_lazy_posix.cc). Windows links a tar-only build of it
// (libarchive_lazy_windows.cc). Names pass as UTF-8 on both.
#include <archive.h>
#include <archive_entry.h>

#include <string>

namespace tree {

#define VELMORANE_ARCHIVE_FUNCTIONS(X)   \
  X(archive_error_string)                \
  X(archive_read_new)                    \
  X(archive_read_support_format_tar)     \
  X(archive_read_open)                   \
  X(archive_read_next_header)            \
  X(archive_read_data_block)             \
  X(archive_read_free)                   \
  X(archive_write_new)                   \
  X(archive_write_set_format_gnutar)     \
  X(archive_write_set_bytes_in_last_block) \
  X(archive_write_open)                  \
  X(archive_write_header)                \
  X(archive_write_data)                  \
  X(archive_write_data_block)            \
  X(archive_write_finish_entry)          \
  X(archive_write_close)                 \
  X(archive_write_free)                  \
  X(archive_write_disk_new)              \
  X(archive_write_disk_set_options)      \
  X(archive_entry_new)                   \
  X(archive_entry_free)                  \
  X(archive_entry_clear)                 \
  X(archive_entry_pathname)              \
  X(archive_entry_set_pathname)          \
  X(archive_entry_filetype)              \
  X(archive_entry_set_filetype)          \
  X(archive_entry_perm)                  \
  X(archive_entry_set_perm)              \
  X(archive_entry_size)                  \
  X(archive_entry_set_size)              \
  X(archive_entry_unset_size)            \
  X(archive_entry_size_is_set)           \
  X(archive_entry_symlink)               \
  X(archive_entry_set_symlink)           \
  X(archive_entry_hardlink)              \
  X(archive_entry_set_hardlink)          \
  X(archive_entry_set_mtime)

struct Libarchive {
#define VELMORANE_ARCHIVE_POINTER(name) decltype(&::name) name = nullptr;
  VELMORANE_ARCHIVE_FUNCTIONS(VELMORANE_ARCHIVE_POINTER)
#undef VELMORANE_ARCHIVE_POINTER
  std::string error;  // empty once loaded
};

// The library, loaded on the first call (from any thread); check error first.
const Libarchive& libarchive();

}  // namespace tree
