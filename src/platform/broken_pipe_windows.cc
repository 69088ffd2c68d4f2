#include "platform/broken_pipe.h"

namespace platform {

// A write to a pipe whose reader has gone fails on Windows; there is no
// signal to set aside.
void brokenPipeAsError() {}

}  // namespace platform
