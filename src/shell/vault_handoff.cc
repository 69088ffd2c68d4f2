/*
 * Prints a wait line with the approval URL, and sends the open-URL sequence either ahead of it on
 * the same writer or to a separately opened terminal whose failures don't stop the line.
 */
#include "shell/vault_handoff.h"

#include "platform/terminal.h"
#include "shell/handover.h"
#include "shell/signin_url.h"

namespace shell {

core::Error writeVaultHandoff(core::Writer& out, std::string_view id, bool emit) {
  std::string url = vaultApprovalURL(id);
  if (emit)
    if (core::Error err = out.write(openURLSequence(url))) return err;
  return out.write("Waiting for human approval. Open on your own computer: " + url + "\n");
}

core::Error requestVaultHandoff(core::Writer& out, std::string_view id, const TerminalOpener& openTerminal) {
  if (openTerminal) {
    auto tty = openTerminal();
    if (tty.ok() && tty.value()) (void)tty.value()->write(openURLSequence(vaultApprovalURL(id)));
  }
  // With emit false, out gets the plain line alone.
  return writeVaultHandoff(out, id, false);
}

bool terminalAttached() { return platform::isTerminal(0) && platform::isTerminal(1); }

}  // namespace shell
