// Windows links libarchive built for tar alone, which brings no chain of
// libraries to load at start. Its plain name calls take the local code
// page, which can't spell every file name: names pass through its UTF-16
// forms here, converted from and to UTF-8, and the tar headers are read
// and written as UTF-8, as the other side of a copy writes and expects them.
#include <windows.h>

#include <string>

#include "tree/libarchive_lazy.h"

namespace tree {

namespace {

std::wstring wide(const char* s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  std::wstring out(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s, -1, out.data(), n);
  return out;
}

// Into store, which lives until the next call of the same getter.
const char* utf8(const wchar_t* w, std::string& store) {
  if (!w) return nullptr;
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  store.assign(n > 0 ? static_cast<size_t>(n) : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, store.data(), n, nullptr, nullptr);
  return store.c_str();
}

const char* pathname(archive_entry* e) {
  thread_local std::string s;
  return utf8(archive_entry_pathname_w(e), s);
}
const char* symlink(archive_entry* e) {
  thread_local std::string s;
  return utf8(archive_entry_symlink_w(e), s);
}
const char* hardlink(archive_entry* e) {
  thread_local std::string s;
  return utf8(archive_entry_hardlink_w(e), s);
}
void setPathname(archive_entry* e, const char* s) { archive_entry_copy_pathname_w(e, wide(s).c_str()); }
void setSymlink(archive_entry* e, const char* s) { archive_entry_copy_symlink_w(e, wide(s).c_str()); }
void setHardlink(archive_entry* e, const char* s) { archive_entry_copy_hardlink_w(e, wide(s).c_str()); }

int gnutarUtf8(archive* a) {
  int rc = archive_write_set_format_gnutar(a);
  return rc == ARCHIVE_OK ? archive_write_set_format_option(a, "gnutar", "hdrcharset", "UTF-8") : rc;
}

int tarUtf8(archive* a) {
  int rc = archive_read_support_format_tar(a);
  return rc == ARCHIVE_OK ? archive_read_set_format_option(a, "tar", "hdrcharset", "UTF-8") : rc;
}

Libarchive bind() {
  Libarchive lib;
#define VELMORANE_ARCHIVE_BIND(name) lib.name = &::name;
  VELMORANE_ARCHIVE_FUNCTIONS(VELMORANE_ARCHIVE_BIND)
#undef VELMORANE_ARCHIVE_BIND
  lib.archive_write_set_format_gnutar = &gnutarUtf8;
  lib.archive_read_support_format_tar = &tarUtf8;
  lib.archive_entry_pathname = &pathname;
  lib.archive_entry_set_pathname = &setPathname;
  lib.archive_entry_symlink = &symlink;
  lib.archive_entry_set_symlink = &setSymlink;
  lib.archive_entry_hardlink = &hardlink;
  lib.archive_entry_set_hardlink = &setHardlink;
  return lib;
}

}  // namespace

const Libarchive& libarchive() {
  static const Libarchive lib = bind();
  return lib;
}

}  // namespace tree
