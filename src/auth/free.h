#pragma once
// The anonymous free trial: a key from the service, bound to this device.
#include "core/error.h"
#include "state/state.h"

namespace auth {

// Asks the service for a trial key for this device and saves it in st.
// Callers call it only when st holds neither a token nor a trial key.
core::Error startFree(state::State& st);

}  // namespace auth
