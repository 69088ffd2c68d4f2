#pragma once
// The JSON form of a computer that ls --json prints.
#include "api/computer.h"
#include "core/clock.h"
#include "core/json.h"

namespace computers {

// A table keyed in sorted order: billing_model, cpu, id (the name), memory,
// mode, runtime_remaining_seconds, status.
core::Json toJSON(const api::Computer& c, core::Time now);

}  // namespace computers
