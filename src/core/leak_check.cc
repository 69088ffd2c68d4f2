/*
 * Turns leak reporting off for what the calling thread allocates from then on, so that thread must
 * make the call itself.
 */
#include "core/leak_check.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define VELMORANE_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// Both tests may match; repeating an identical macro definition is allowed.
#define VELMORANE_LEAK_CHECKED 1
#endif

#ifdef VELMORANE_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace core {

void exemptThreadFromLeakCheck() {
#ifdef VELMORANE_LEAK_CHECKED
  __lsan_disable();
#endif
}

}  // namespace core
