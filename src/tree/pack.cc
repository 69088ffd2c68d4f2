/*
 * Streams a directory to a sink as a GNU tar archive. pack opens the archive, writes the top
 * directory as "." and lets walk go through the tree, while libarchive hands finished bytes to
 * onWrite and so to the sink. An entry that can't be read or may not be sent is noted in skipped
 * and the copy goes on; a broken stream or a file that shrinks ends it with an error. A successful
 * pack can therefore still have left entries out.
 */
#include "tree/pack.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "tree/libarchive_lazy.h"
#include "tree/member.h"

namespace tree {

namespace fs = std::filesystem;

namespace {

constexpr size_t chunk = 256 * 1024;

// Kept from a local mode: the permission bits and the sticky bit. A set-id
// bit is dropped, so that a copy never turns into a program that runs with
// someone else's rights.
unsigned keptMode(fs::perms p) { return static_cast<unsigned>(p) & 01777u; }

// Holds the libarchive handles for one pack and frees them on every way out. It keeps references
// to the sink, the skipped list and the callback, so these must outlive it. It can't be copied, as
// two copies would free the same handles.
struct Writer {
  Writer(const Libarchive& l, const Sink& o, std::vector<std::string>& s, const std::function<void(uint64_t)>& d)
      : lib(l), a(l.archive_write_new()), entry(l.archive_entry_new()), out(o), skipped(s), done(d) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  const Libarchive& lib;
  archive* a = nullptr;
  archive_entry* entry = nullptr;
  const Sink& out;
  std::vector<std::string>& skipped;
  const std::function<void(uint64_t)>& done;
  uint64_t bytes = 0;
  std::string buf;
  time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());

  ~Writer() {
    if (entry) lib.archive_entry_free(entry);
    if (a) lib.archive_write_free(a);
  }

  // Returning -1 when the sink refuses data makes libarchive fail the current write, which stops
  // the pack.
  static la_ssize_t onWrite(archive*, void* self, const void* data, size_t n) {
    auto* w = static_cast<Writer*>(self);
    return w->out(std::string_view(static_cast<const char*>(data), n)) ? static_cast<la_ssize_t>(n) : -1;
  }

  core::Error failure(const std::string& what) const {
    // A refusing sink sets no error text in onWrite, so a missing text is reported as a cut
    // stream.
    const char* why = lib.archive_error_string(a);
    return core::Error(what + ": " + (why ? why : "the stream was cut"));
  }

  // Clears the shared entry before filling it, so a link target has to be set after this call.
  void header(const std::string& name, unsigned type, unsigned mode, time_t mtime, int64_t size) {
    lib.archive_entry_clear(entry);
    lib.archive_entry_set_pathname(entry, name.c_str());
    lib.archive_entry_set_filetype(entry, type);
    lib.archive_entry_set_perm(entry, mode);
    lib.archive_entry_set_mtime(entry, mtime, 0);
    lib.archive_entry_set_size(entry, size);
  }

  core::Error write(const std::string& name) {
    if (lib.archive_write_header(a, entry) != ARCHIVE_OK) return failure(name);
    return {};
  }

  static time_t mtimeOf(const fs::path& p, std::error_code& ec) {
    auto t = fs::last_write_time(p, ec);
    if (ec) return 0;
    return std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(t));
  }

  core::Error file(const fs::path& p, const std::string& name, const fs::file_status& st) {
    std::ifstream in(p, std::ios::binary);
    std::error_code ec;
    uint64_t size = fs::file_size(p, ec);
    // This check comes before the header is written, so an unreadable file can still be left out
    // without harm to the stream.
    if (!in || ec) {
      skipped.push_back(name + ": can't be read");
      return {};
    }
    header(name, AE_IFREG, keptMode(st.permissions()), mtimeOf(p, ec), static_cast<int64_t>(size));
    if (core::Error e = write(name)) return e;
    buf.resize(chunk);
    // The header has already promised size bytes, so exactly that many are sent. A file that grows
    // is cut at the old size, and one that shrinks is an error. A file of 600 KiB goes out as 256,
    // 256 and 88 KiB.
    for (uint64_t left = size; left > 0;) {
      in.read(buf.data(), static_cast<std::streamsize>(std::min<uint64_t>(chunk, left)));
      auto n = static_cast<size_t>(in.gcount());
      if (n == 0) return core::Error(name + ": the file got shorter while it was copied");
      if (lib.archive_write_data(a, buf.data(), n) != static_cast<la_ssize_t>(n)) return failure(name);
      left -= n;
      bytes += n;
      // The count runs over the whole pack, not per file.
      if (done) done(bytes);
    }
    return {};
  }

  core::Error walk(const fs::path& dir, const std::string& prefix) {
    std::error_code ec;
    std::vector<fs::directory_entry> children;
    // The listing is completed before any child is written. If it fails partway, the directory
    // arrives without children and is named in skipped.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) children.push_back(*it);
    if (ec) {
      skipped.push_back((prefix.empty() ? "." : prefix) + ": can't be listed");
      return {};
    }
    // Directory order is unspecified, so sorting gives the same tree the same order each time.
    std::sort(children.begin(), children.end());
    for (const auto& child : children) {
      std::string name = prefix + (prefix.empty() ? "" : "/") + child.path().filename().string();
      // symlink_status does not follow links, so a link to a directory is sent as a link and never
      // walked into.
      fs::file_status st = child.symlink_status(ec);
      if (ec) {
        skipped.push_back(name + ": can't be read");
        continue;
      }
      if (fs::is_symlink(st)) {
        std::string target = fs::read_symlink(child.path(), ec).string();
        if (ec) {
          skipped.push_back(name + ": can't be read");
          continue;
        }
        // The same test is part of refusal, so links that extraction would turn down are not sent.
        if (!staysInside(name, target)) {
          skipped.push_back(name + ": symbolic link points out of the tree (" + target + ")");
          continue;
        }
        header(name, AE_IFLNK, 0777, now, 0);
        lib.archive_entry_set_symlink(entry, target.c_str());
        if (core::Error e = write(name)) return e;
      } else if (fs::is_directory(st)) {
        header(name, AE_IFDIR, keptMode(st.permissions()), mtimeOf(child.path(), ec), 0);
        // The directory goes out before its children, so a reader meets a parent before what
        // belongs in it.
        if (core::Error e = write(name)) return e;
        if (core::Error e = walk(child.path(), name)) return e;
      } else if (fs::is_regular_file(st)) {
        if (core::Error e = file(child.path(), name, st)) return e;
      } else {
        skipped.push_back(name + ": not a file, directory or link");
      }
    }
    return {};
  }
};

}  // namespace

// Adds up the sizes of regular files without following links. Directories closed to the user are
// passed over, and any other listing error ends the count with the total so far, so the result is
// an estimate for pack, not a promise.
uint64_t treeBytes(const std::string& dir) {
  uint64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (it->is_regular_file(e2) && !it->is_symlink(e2)) total += it->file_size(e2);
  }
  return total;
}

core::Error pack(const std::string& dir, const Sink& out, std::vector<std::string>& skipped,
                 const std::function<void(uint64_t)>& done) {
  const Libarchive& lib = libarchive();
  if (!lib.error.empty()) return core::Error(lib.error);
  Writer w(lib, out, skipped, done);
  if (!w.a || !w.entry) return core::Error("tar: out of memory");
  lib.archive_write_set_format_gnutar(w.a);
  // No padding to a whole block at the end: the reader needs none.
  lib.archive_write_set_bytes_in_last_block(w.a, 1);
  if (lib.archive_write_open(w.a, &w, nullptr, &Writer::onWrite, nullptr) != ARCHIVE_OK) return w.failure("tar");

  std::error_code ec;
  // status follows links, so dir itself may be a link to a directory, unlike the links found
  // inside it.
  fs::file_status root = fs::status(dir, ec);
  if (ec || !fs::is_directory(root)) return core::Error(dir + ": not a directory");
  w.header(".", AE_IFDIR, keptMode(root.permissions()), Writer::mtimeOf(dir, ec), 0);
  if (core::Error e = w.write(".")) return e;
  if (core::Error e = w.walk(dir, "")) return e;
  // Closing sends the last bytes to the sink and can still fail. It is done here and not left to
  // the destructor, which has no way to report an error.
  if (lib.archive_write_close(w.a) != ARCHIVE_OK) return w.failure("tar");
  return {};
}

}  // namespace tree
