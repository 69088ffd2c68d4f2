// Windows links libarchive built for tar alone, which brings no chain of
// libraries to load at start. Its plain name calls take the local code
// page, which can't spell every file name: the table points at the UTF-8
// forms instead, and the tar headers are read and written as UTF-8, as the
// other side of a copy writes and expects them.
#include "tree/libarchive_lazy.h"

namespace tree {

namespace {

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
  lib.archive_entry_pathname = &archive_entry_pathname_utf8;
  lib.archive_entry_set_pathname = &archive_entry_set_pathname_utf8;
  lib.archive_entry_symlink = &archive_entry_symlink_utf8;
  lib.archive_entry_set_symlink = &archive_entry_set_symlink_utf8;
  lib.archive_entry_hardlink = &archive_entry_hardlink_utf8;
  lib.archive_entry_set_hardlink = &archive_entry_set_hardlink_utf8;
  return lib;
}

}  // namespace

const Libarchive& libarchive() {
  static const Libarchive lib = bind();
  return lib;
}

}  // namespace tree
