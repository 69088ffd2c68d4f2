#include "tree/unpack.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "tree/libarchive_lazy.h"
#include "tree/member.h"

namespace tree {

namespace fs = std::filesystem;

namespace {

Kind kindOf(unsigned type, const char* hardlink) {
  if (hardlink) return Kind::hardlink;
  switch (type) {
    case AE_IFREG: return Kind::file;
    case AE_IFDIR: return Kind::directory;
    case AE_IFLNK: return Kind::symlink;
    default: return Kind::other;
  }
}

struct Reader {
  Reader(const Libarchive& l, const Source& i)
      : lib(l), in(i), a(l.archive_read_new()), disk(l.archive_write_disk_new()) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  const Libarchive& lib;
  const Source& in;
  archive* a = nullptr;
  archive* disk = nullptr;
  std::string buf = std::string(256 * 1024, '\0');
  core::Error readError;

  ~Reader() {
    if (a) lib.archive_read_free(a);
    if (disk) lib.archive_write_free(disk);
  }

  static la_ssize_t onRead(archive*, void* self, const void** data) {
    auto* r = static_cast<Reader*>(self);
    auto n = r->in(r->buf.data(), r->buf.size());
    if (!n.ok()) {
      r->readError = n.error();
      return -1;
    }
    *data = r->buf.data();
    return static_cast<la_ssize_t>(n.value());
  }

  // Whether every directory above the member at plain is a real directory
  // (or not there yet), never a link: a member is never written through a
  // link, whoever made it. Directories seen once are remembered, until a
  // link is written where one of them was.
  bool throughLink(const std::string& base, const std::string& plain) {
    for (size_t slash = plain.find('/'); slash != std::string::npos; slash = plain.find('/', slash + 1)) {
      std::string dir = plain.substr(0, slash);
      if (realDirs.count(dir)) continue;
      std::error_code ec;
      fs::file_status st = fs::symlink_status(base + dir, ec);
      if (fs::is_symlink(st)) return true;
      if (!fs::is_directory(st)) return false;  // made as a directory on the way, or fails there
      realDirs.insert(dir);
    }
    return false;
  }
  void linkWritten(const std::string& plain) {
    for (auto it = realDirs.lower_bound(plain); it != realDirs.end() && it->rfind(plain, 0) == 0;)
      it = realDirs.erase(it);
  }

  std::set<std::string> realDirs;

  std::string why(archive* from) const {
    const char* e = lib.archive_error_string(from);
    return e ? e : "failed";
  }
};

}  // namespace

core::Error unpack(const Source& in, const std::string& root, bool rootIsNew, std::vector<std::string>& skipped) {
  const Libarchive& lib = libarchive();
  if (!lib.error.empty()) return core::Error(lib.error);
  // Members are written at root's full path with no link in it: the check
  // against links on disk starts below it.
  std::error_code ec;
  fs::path top = fs::canonical(root, ec);
  if (ec) return core::Error(root + ": " + ec.message());
  const std::string topName = top.string();
  std::string base = topName;
  if (base.back() != '/') base += '/';

  Reader r(lib, in);
  if (!r.a || !r.disk) return core::Error("tar: out of memory");
  lib.archive_read_support_format_tar(r.a);
  // Owners are never taken from the stream. What is in a member's place is
  // removed first, so a link there is replaced, never written through; the
  // links above a member are checked here (throughLink), at a fraction of
  // the cost of the library's own check of every part of the path.
  lib.archive_write_disk_set_options(r.disk, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_UNLINK |
                                                 ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (lib.archive_read_open(r.a, &r, nullptr, &Reader::onRead, nullptr) != ARCHIVE_OK)
    return r.readError ? r.readError : core::Error("tar: " + r.why(r.a));

  for (;;) {
    archive_entry* entry = nullptr;
    int rc = lib.archive_read_next_header(r.a, &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return r.readError ? r.readError : core::Error("tar: " + r.why(r.a));
    std::string name = lib.archive_entry_pathname(entry) ? lib.archive_entry_pathname(entry) : "";
    const char* hard = lib.archive_entry_hardlink(entry);
    const char* sym = lib.archive_entry_symlink(entry);
    Kind kind = kindOf(lib.archive_entry_filetype(entry), hard);
    std::string link = hard ? hard : sym ? sym : "";
    if (core::Error no = refusal(name, kind, link)) {
      skipped.push_back(name + ": " + no.message());
      continue;
    }
    std::string plain = memberPath(name).value();
    if (plain.empty() && !rootIsNew) continue;
    // A hard link's target counts too: link() would follow a link above it.
    if (r.throughLink(base, plain) || (kind == Kind::hardlink && r.throughLink(base, memberPath(link).value()))) {
      skipped.push_back(name + ": would be written through a symbolic link");
      continue;
    }
    if (kind == Kind::symlink) r.linkWritten(plain);
    lib.archive_entry_set_pathname(entry, plain.empty() ? topName.c_str() : (base + plain).c_str());
    if (kind == Kind::hardlink) lib.archive_entry_set_hardlink(entry, (base + memberPath(link).value()).c_str());
    // As in pack: no set-id bit survives the copy.
    lib.archive_entry_set_perm(entry, lib.archive_entry_perm(entry) & 01777);

    if (lib.archive_write_header(r.disk, entry) < ARCHIVE_WARN) {
      skipped.push_back(name + ": " + r.why(r.disk));
      continue;
    }
    const void* block;
    size_t size;
    la_int64_t offset;
    for (;;) {
      rc = lib.archive_read_data_block(r.a, &block, &size, &offset);
      if (rc == ARCHIVE_EOF) break;
      if (rc < ARCHIVE_WARN) return r.readError ? r.readError : core::Error("tar: " + r.why(r.a));
      if (lib.archive_write_data_block(r.disk, block, size, offset) < ARCHIVE_WARN) {
        skipped.push_back(name + ": " + r.why(r.disk));
        break;
      }
    }
    if (lib.archive_write_finish_entry(r.disk) < ARCHIVE_WARN) skipped.push_back(name + ": " + r.why(r.disk));
  }
  // Directories get their final modes and times here, after their contents.
  if (lib.archive_write_close(r.disk) < ARCHIVE_WARN) return core::Error("tar: " + r.why(r.disk));
  return {};
}

}  // namespace tree
