#pragma once

namespace core {

// For a thread the program deliberately leaves running when it exits (a
// background check still waiting on the network): what that thread's
// libraries hold at that moment is not a leak, and the leak checker of a
// sanitized build must not report it. A no-op in normal builds.
void exemptThreadFromLeakCheck();

}  // namespace core
