#pragma once
// Handing a vault approval request to the human: the approval link is
// printed, and also sent as an open-URL sequence so that a shell attached
// from the user's machine opens it in their browser.
#include <functional>
#include <memory>
#include <string_view>

#include "core/error.h"
#include "core/writer.h"

namespace shell {

// Prints the wait line with the approval URL for id; with emit set, the
// open-URL sequence for that URL goes first.
core::Error writeVaultHandoff(core::Writer& out, std::string_view id, bool emit);

// Opens the controlling terminal; the writer is closed when released.
using TerminalOpener = std::function<core::Result<std::unique_ptr<core::Writer>>()>;

// Sends the open-URL sequence to the terminal (when it can be opened, errors
// ignored) and prints the wait line to out.
core::Error requestVaultHandoff(core::Writer& out, std::string_view id, const TerminalOpener& openTerminal);

// Standard input and standard output are both interactive terminals.
bool terminalAttached();

}  // namespace shell
