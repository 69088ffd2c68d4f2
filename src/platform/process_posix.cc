#include "platform/process.h"

namespace platform {

// Terminals take UTF-8 and escape sequences as they are.
RunScope::RunScope(int&, char**&) {}
RunScope::~RunScope() = default;

}  // namespace platform
