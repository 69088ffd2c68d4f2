// The curl_* functions the program calls, each handing over to the real one
// in libcurl, which the first call loads. Built with hidden visibility (see
// CMakeLists.txt): were these exported, libcurl's own calls to its public
// functions could resolve here instead of to itself.
#include "net/curl_lazy.h"

#include <dlfcn.h>

#include <cstdarg>
#include <mutex>
#include <new>

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
// curl.h makes these macros that insist on exactly three arguments; the
// definitions below take the variadic form.
#undef curl_easy_setopt
#undef curl_easy_getinfo
#undef curl_share_setopt
#undef curl_multi_setopt

namespace net {

namespace {

// One list drives both the pointer fields of Library and their lookup in load, so the two cannot
// drift apart. X(curl_free), for one, becomes a field named curl_free and a dlsym for "curl_free".
// A further curl function needs an entry here and a forwarding definition below.
#define VELMORANE_CURL_FUNCTIONS(X) \
  X(curl_global_init)               \
  X(curl_easy_init)                 \
  X(curl_easy_cleanup)              \
  X(curl_easy_setopt)               \
  X(curl_easy_getinfo)              \
  X(curl_easy_perform)              \
  X(curl_easy_pause)                \
  X(curl_easy_send)                 \
  X(curl_easy_recv)                 \
  X(curl_easy_strerror)             \
  X(curl_slist_append)              \
  X(curl_slist_free_all)            \
  X(curl_share_init)                \
  X(curl_share_setopt)              \
  X(curl_multi_init)                \
  X(curl_multi_cleanup)             \
  X(curl_multi_setopt)              \
  X(curl_multi_add_handle)          \
  X(curl_multi_remove_handle)       \
  X(curl_multi_perform)             \
  X(curl_multi_info_read)           \
  X(curl_multi_poll)                \
  X(curl_multi_wakeup)              \
  X(curl_multi_strerror)            \
  X(curl_url)                       \
  X(curl_url_cleanup)               \
  X(curl_url_set)                   \
  X(curl_url_get)                   \
  X(curl_free)

// The pointers may be used just when error is empty: a failed load can leave some of them null and
// others pointing into a library that was closed again.
struct Library {
// Inside the struct the field hides the function of the same name, so ::name is needed to take the
// type from curl.h's declaration.
#define VELMORANE_CURL_POINTER(name) decltype(&::name) name = nullptr;
  VELMORANE_CURL_FUNCTIONS(VELMORANE_CURL_POINTER)
#undef VELMORANE_CURL_POINTER
  std::string error;  // empty once loaded and initialised
};

// Fills lib or leaves the reason in lib.error, by which alone callers judge the outcome. library()
// runs it once, so a failure lasts for the whole process and is not retried.
void load(Library& lib) {
  try {
    // dlerror may answer null, which must not be appended to a string.
    auto failed = [&](const char* why) {
      lib.error = "libcurl could not be loaded: ";
      lib.error += why ? why : "unknown error";
    };
    // RTLD_NOW makes unresolved functions fail here, with a reason, instead of at some later call;
    // RTLD_LOCAL keeps libcurl's names out of the lookups of libraries loaded afterwards.
    void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return failed(dlerror());
// One missing symbol, as in a libcurl too old for one of the functions, fails the whole load. The
// reason is copied before dlclose, which could replace it, and the return leaves load itself.
#define VELMORANE_CURL_RESOLVE(name)                                        \
  lib.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));     \
  if (!lib.name) {                                                          \
    failed(dlerror());                                                      \
    dlclose(handle);                                                        \
    return;                                                                 \
  }
    VELMORANE_CURL_FUNCTIONS(VELMORANE_CURL_RESOLVE)
#undef VELMORANE_CURL_RESOLVE
    // Before any other call, and only once; later curl_global_init calls
    // only count up.
    if (lib.curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) lib.error = "libcurl could not be initialised";
    // Never unloaded: a thread left running at exit may still be in it.
  } catch (...) {
    // Turned into text because an exception leaving call_once would keep the flag unset and travel
    // on into callers of plain C functions.
    lib.error = "libcurl could not be loaded: out of memory";
  }
}

// Made on first use and never destroyed, for the same reason.
Library& library() {
  static Library* lib = new Library();
  static std::once_flag once;
  // Threads that arrive during the load wait here, so none sees half-filled pointers. Afterwards
  // nothing writes to *lib, and it is read without a lock.
  std::call_once(once, [] { load(*lib); });
  return *lib;
}

// Null when libcurl is unavailable.
const Library* curl() {
  const Library& lib = library();
  return lib.error.empty() ? &lib : nullptr;
}

// Reads the one argument after option as libcurl itself does, by the range
// the option number falls in, and passes it on with the same type.
template <typename Handle, typename Option, typename Code>
Code forwardOption(Code (*real)(Handle*, Option, ...), Handle* h, Option option, va_list ap) {
  using Function = void (*)();
  // The tests go upwards, so each needs just the upper bound of its range. CURLOPT_NOSIGNAL is 99
  // and is read as a long; CURLOPT_CAINFO is 10065 and is read as a pointer. Reading another type
  // than the caller passed would be undefined behaviour.
  if (option < CURLOPTTYPE_OBJECTPOINT) return real(h, option, va_arg(ap, long));
  if (option < CURLOPTTYPE_FUNCTIONPOINT) return real(h, option, va_arg(ap, void*));
  if (option < CURLOPTTYPE_OFF_T) return real(h, option, va_arg(ap, Function));
  if (option < CURLOPTTYPE_BLOB) return real(h, option, va_arg(ap, curl_off_t));
  return real(h, option, va_arg(ap, void*));  // struct curl_blob*
}

}  // namespace

std::string curlLoadError() { return library().error; }

}  // namespace net

using net::curl;

// Asking for the library already runs the real initialisation, so this call is a further one. A
// failed load becomes CURLE_FAILED_INIT, on which newEasy in curl.cc returns null.
CURLcode curl_global_init(long flags) {
  auto* lib = curl();
  return lib ? lib->curl_global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
  auto* lib = curl();
  return lib ? lib->curl_easy_init() : nullptr;
}

// Without the library no handle can have come from curl_easy_init, so there is nothing to release.
void curl_easy_cleanup(CURL* h) {
  if (auto* lib = curl()) lib->curl_easy_cleanup(h);
}

// Variadic arguments cannot be handed on as they are, so forwardOption reads the one there is and
// passes it again. The library is checked before va_start, so the early return owes no va_end.
CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
  auto* lib = curl();
  if (!lib) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, option);
  CURLcode rc = net::forwardOption(lib->curl_easy_setopt, h, option, ap);
  va_end(ap);
  return rc;
}

CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
  auto* lib = curl();
  if (!lib) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  void* out = va_arg(ap, void*);  // every kind of information is written through a pointer
  va_end(ap);
  return lib->curl_easy_getinfo(h, info, out);
}

CURLcode curl_easy_perform(CURL* h) {
  auto* lib = curl();
  return lib ? lib->curl_easy_perform(h) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_pause(CURL* h, int bitmask) {
  auto* lib = curl();
  return lib ? lib->curl_easy_pause(h, bitmask) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_send(CURL* h, const void* buf, size_t n, size_t* sent) {
  auto* lib = curl();
  return lib ? lib->curl_easy_send(h, buf, n, sent) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_recv(CURL* h, void* buf, size_t n, size_t* received) {
  auto* lib = curl();
  return lib ? lib->curl_easy_recv(h, buf, n, received) : CURLE_FAILED_INIT;
}

// Falls back to the load error, so a caller that prints the text for a code shows the real reason.
// The pointer stays valid because Library is never destroyed and error no longer changes after the
// load.
const char* curl_easy_strerror(CURLcode code) {
  auto* lib = curl();
  return lib ? lib->curl_easy_strerror(code) : net::library().error.c_str();
}

// Null is also libcurl's own answer for a failed append, so callers need no extra case for a
// missing library.
curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  auto* lib = curl();
  return lib ? lib->curl_slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (auto* lib = curl()) lib->curl_slist_free_all(list);
}

CURLSH* curl_share_init() {
  auto* lib = curl();
  return lib ? lib->curl_share_init() : nullptr;
}

CURLSHcode curl_share_setopt(CURLSH* sh, CURLSHoption option, ...) {
  auto* lib = curl();
  if (!lib) return CURLSHE_NOT_BUILT_IN;
  va_list ap;
  va_start(ap, option);
  CURLSHcode rc;
  // Share options are small numbers that say nothing about the argument's type; forwardOption
  // would read them as long. The type is therefore chosen option by option.
  switch (option) {
    case CURLSHOPT_SHARE:
    case CURLSHOPT_UNSHARE:
      rc = lib->curl_share_setopt(sh, option, va_arg(ap, int));  // a curl_lock_data, promoted
      break;
    case CURLSHOPT_LOCKFUNC:
      rc = lib->curl_share_setopt(sh, option, va_arg(ap, curl_lock_function));
      break;
    case CURLSHOPT_UNLOCKFUNC:
      rc = lib->curl_share_setopt(sh, option, va_arg(ap, curl_unlock_function));
      break;
    default:
      // CURLSHOPT_USERDATA lands here: its argument is a data pointer.
      rc = lib->curl_share_setopt(sh, option, va_arg(ap, void*));
      break;
  }
  va_end(ap);
  return rc;
}

CURLM* curl_multi_init() {
  auto* lib = curl();
  return lib ? lib->curl_multi_init() : nullptr;
}

// Without the library curl_multi_init gave null, so CURLM_BAD_HANDLE fits what the caller holds;
// the other multi functions that return a code answer alike.
CURLMcode curl_multi_cleanup(CURLM* m) {
  auto* lib = curl();
  return lib ? lib->curl_multi_cleanup(m) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_setopt(CURLM* m, CURLMoption option, ...) {
  auto* lib = curl();
  if (!lib) return CURLM_BAD_HANDLE;
  va_list ap;
  va_start(ap, option);
  // Multi options use the same number ranges as easy ones, so one template serves both and deduces
  // its types from the real function.
  CURLMcode rc = net::forwardOption(lib->curl_multi_setopt, m, option, ap);
  va_end(ap);
  return rc;
}

CURLMcode curl_multi_add_handle(CURLM* m, CURL* h) {
  auto* lib = curl();
  return lib ? lib->curl_multi_add_handle(m, h) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* m, CURL* h) {
  auto* lib = curl();
  return lib ? lib->curl_multi_remove_handle(m, h) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* m, int* running) {
  auto* lib = curl();
  return lib ? lib->curl_multi_perform(m, running) : CURLM_BAD_HANDLE;
}

// Null also means an empty queue, so a loop reading until null ends at once without the library;
// left is not written in that case.
CURLMsg* curl_multi_info_read(CURLM* m, int* left) {
  auto* lib = curl();
  return lib ? lib->curl_multi_info_read(m, left) : nullptr;
}

CURLMcode curl_multi_poll(CURLM* m, curl_waitfd* fds, unsigned nfds, int timeoutMs, int* ready) {
  auto* lib = curl();
  return lib ? lib->curl_multi_poll(m, fds, nfds, timeoutMs, ready) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_wakeup(CURLM* m) {
  auto* lib = curl();
  return lib ? lib->curl_multi_wakeup(m) : CURLM_BAD_HANDLE;
}

const char* curl_multi_strerror(CURLMcode code) {
  auto* lib = curl();
  return lib ? lib->curl_multi_strerror(code) : net::library().error.c_str();
}

CURLU* curl_url() {
  auto* lib = curl();
  return lib ? lib->curl_url() : nullptr;
}

void curl_url_cleanup(CURLU* u) {
  if (auto* lib = curl()) lib->curl_url_cleanup(u);
}

CURLUcode curl_url_set(CURLU* u, CURLUPart what, const char* part, unsigned int flags) {
  auto* lib = curl();
  return lib ? lib->curl_url_set(u, what, part, flags) : CURLUE_BAD_HANDLE;
}

// On success part points to a string allocated by libcurl, which the caller releases with
// curl_free.
CURLUcode curl_url_get(CURLU* u, CURLUPart what, char** part, unsigned int flags) {
  auto* lib = curl();
  return lib ? lib->curl_url_get(u, what, part, flags) : CURLUE_BAD_HANDLE;
}

// Memory from libcurl must go back through libcurl, whose allocator need not be the program's.
void curl_free(void* p) {
  if (auto* lib = curl()) lib->curl_free(p);
}
