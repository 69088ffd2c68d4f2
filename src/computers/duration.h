#pragma once
// Time spans as people read them in every message that shows one.
#include <string>

#include "core/clock.h"

namespace computers {

// 999ms, 59s, 1m 01s, 25h 05m: one unit below a second, two above a minute;
// every division cuts toward zero.
std::string fmtDur(core::Duration d);

}  // namespace computers
