#pragma once
#include "core/error.h"

namespace cli {

// "velmorane 0.1.11" for people; for programs also the commit and the
// platform the build came from, which a bug report needs.
core::Error printVersion(bool json);

}  // namespace cli
