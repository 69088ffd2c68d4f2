#pragma once
// What a shell does with a link caught by the handover: allowed sign-in links
// open in the local browser (after connecting their loopback callback port
// to the computer), anything else is only shown to the user.
#include <functional>
#include <string>

#include "core/error.h"
#include "core/writer.h"
#include "shell/handover.h"

namespace shell {

// Connects a local loopback port to the same port inside the computer.
using ForwardPort = std::function<core::Error(int port)>;
// Opens a URL in the local browser.
using BrowserOpen = std::function<core::Error(const std::string& url)>;

// The open operation for one shell. Notices go to out (the terminal, in raw
// mode). Each callback port is forwarded at most once, whether or not that
// worked; the table behind this lives as long as the returned operation.
Handover::Open signInOpener(core::Writer& out, ForwardPort forward, BrowserOpen browse);

}  // namespace shell
