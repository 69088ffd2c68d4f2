#include "core/fd_wait.h"

namespace core {

// Writes to consoles, pipes and files block on Windows; a failure is final.
bool waitWritable(int) { return false; }

}  // namespace core
