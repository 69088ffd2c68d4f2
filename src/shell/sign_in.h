#pragma once
// The open operation of an interactive shell: what happens to a link that
// a program inside the computer asks to have opened.
#include "api/computer.h"
#include "core/writer.h"
#include "shell/handover.h"

namespace shell {

// Allowed sign-in links open in the local browser (oauth::browserOpener, as
// it is when the link comes), their loopback callback port forwarded into
// computer first; other links are only shown on out, the terminal.
Handover::Open signIn(core::Writer& out, const api::Computer& computer);

}  // namespace shell
