/*
 * Builds test input for the tar code: a temporary directory that removes itself, and an in-memory
 * tar stream made from a list of members. Names and links go to libarchive without the checks that
 * packing makes, so a test can produce members that extraction must refuse.
 */
#pragma once
// What the tar tests share: a scratch directory, and tar streams holding
// members exactly as named, as a careless or hostile sender could make them.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tree/libarchive_lazy.h"

namespace tree::testing {

// The directory lives exactly as long as the object, so keep the object while its path is in use.
struct Scratch {
  std::string dir;
  Scratch() {
    char tmpl[] = "/tmp/tree-test-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~Scratch() { std::filesystem::remove_all(dir); }
};

struct Member {
  // A name alone gives an empty regular file. A link without hard set becomes a symbolic link.
  Member(std::string n, unsigned t = AE_IFREG, std::string b = "", std::string l = "", bool h = false)
      : name(std::move(n)), type(t), body(std::move(b)), link(std::move(l)), hard(h) {}
  std::string name;
  unsigned type;
  std::string body;  // a file's bytes
  std::string link;  // a link's target
  bool hard;
};

inline std::string tarOf(const std::vector<Member>& members) {
  const Libarchive& lib = libarchive();
  EXPECT_EQ(lib.error, "");
  std::string out;
  archive* a = lib.archive_write_new();
  lib.archive_write_set_format_gnutar(a);
  lib.archive_write_open(a, &out, nullptr,
                         [](archive*, void* o, const void* d, size_t n) -> la_ssize_t {
                           static_cast<std::string*>(o)->append(static_cast<const char*>(d), n);
                           return static_cast<la_ssize_t>(n);
                         },
                         nullptr);
  archive_entry* e = lib.archive_entry_new();
  for (const auto& m : members) {
    // One entry serves all members, so it is cleared first; otherwise a link target could carry
    // over to the next member.
    lib.archive_entry_clear(e);
    lib.archive_entry_set_pathname(e, m.name.c_str());
    lib.archive_entry_set_filetype(e, m.type);
    lib.archive_entry_set_perm(e, 0644);
    lib.archive_entry_set_size(e, static_cast<la_int64_t>(m.body.size()));
    if (m.hard)
      lib.archive_entry_set_hardlink(e, m.link.c_str());
    else if (!m.link.empty())
      lib.archive_entry_set_symlink(e, m.link.c_str());
    lib.archive_write_header(a, e);
    if (!m.body.empty()) lib.archive_write_data(a, m.body.data(), m.body.size());
  }
  lib.archive_entry_free(e);
  // Closing writes the end of the archive into out, so it has to come before the return.
  lib.archive_write_close(a);
  lib.archive_write_free(a);
  return out;
}

}  // namespace tree::testing
