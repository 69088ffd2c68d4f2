#pragma once

namespace core {

// After a write to fd failed with errno set: true when it is worth trying
// again. A descriptor left non-blocking by another program (a terminal
// shares that flag with everyone who has it open) is waited for, not given
// up on.
bool waitWritable(int fd);

}  // namespace core
