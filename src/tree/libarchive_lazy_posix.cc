/*
 * Opens libarchive on first use and looks up each function of the table by name. The outcome, good
 * or bad, is kept for the rest of the process.
 */
#include "tree/libarchive_lazy.h"

#include <dlfcn.h>

#include <mutex>

namespace tree {

namespace {

void load(Libarchive& lib) {
  auto failed = [&](const char* why) {
    lib.error = "libarchive could not be loaded: ";
    lib.error += why ? why : "unknown error";
  };
  void* handle = dlopen("libarchive.so.13", RTLD_NOW | RTLD_LOCAL);
  if (!handle) return failed(dlerror());
// One missing function fails the whole load. Pointers found before it then lead into a closed
// library, which is why callers must check error first.
#define VELMORANE_ARCHIVE_RESOLVE(name)                                   \
  lib.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));   \
  if (!lib.name) {                                                        \
    failed(dlerror());                                                    \
    dlclose(handle);                                                      \
    return;                                                               \
  }
  VELMORANE_ARCHIVE_FUNCTIONS(VELMORANE_ARCHIVE_RESOLVE)
#undef VELMORANE_ARCHIVE_RESOLVE
}

}  // namespace

const Libarchive& libarchive() {
  static Libarchive lib;
  static std::once_flag once;
  std::call_once(once, [] { load(lib); });
  return lib;
}

}  // namespace tree
