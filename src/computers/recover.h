#pragma once
// Finding a shell's computer again after its connection dropped, as run
// finds it: by name, the same computer, woken when it was stopped.
#include "api/computer.h"
#include "shell/attachment.h"
#include "state/state.h"

namespace computers {

// c as the service has it now: still c (same ID), running, with fresh
// tokens when fresh is set or it had to be woken. A computer that is gone,
// or a service that refuses (signed out, free hour used), gives up; a
// service that can't be reached is tried again later.
shell::Recovery recover(state::State& st, const api::Computer& c, bool fresh);

// An error that asking again will not mend.
bool lasting(const core::Error& err);

}  // namespace computers
