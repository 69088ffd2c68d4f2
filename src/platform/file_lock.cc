/*
 * Releases the lock held so far, then takes over the other's descriptor, leaving it empty.
 */
#include "platform/file_lock.h"

namespace platform {

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    release();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

}  // namespace platform
