/*
 * Turns a run request into a command or shell on a computer, and reports failures on the way as
 * exit code 1 with the error. A remembered connection is tried first; if that doesn't handle the
 * request, the computer is looked up by name, then created or woken as needed. It is given
 * connection tokens and recorded in the state before anything is attached. Except when only a JSON
 * summary is wanted, both paths end in attach, which chooses between command runner and terminal.
 */
#include "computers/run.h"

#include "auth/free.h"
#include "cmdkit/options.h"
#include "cmdkit/output.h"
#include "computers/connection.h"
#include "computers/create.h"
#include "computers/duration.h"
#include "computers/list.h"
#include "computers/recover.h"
#include "computers/runtime.h"
#include "computers/summary.h"
#include "core/env.h"
#include "core/format.h"
#include "envd/runner.h"
#include "shell/session.h"
#include "shell/vault_handoff.h"
#include "ui/onboard.h"

namespace computers {

using core::Error;
using core::Outcome;

// An empty cmd goes to the shell whatever json says, so a caller must deal with json and no
// command before coming here. recover is used on the shell path alone.
Outcome attach(const api::Computer& c, const std::vector<std::string>& cmd, bool json, const shell::Recover& recover) {
  if (!cmd.empty() && (json || !shell::terminalAttached())) return envd::execWith(c, cmd, json);
  return shell::shell(c, cmd, recover);
}

Outcome runCmd(state::State& st, const std::string& given, const std::vector<std::string>& cmd, bool json) {
  const auto& policies = cmdkit::runOptions().vaultPolicies;
  bool vault = policies && !policies->empty();
  if (vault && !st.Token) return {1, Error("vault computers require sign-in: velmorane auth login")};

  // Holds st by reference, so it must not outlive this call; tokens renewed on a reconnect land in
  // the same state.
  shell::Recover again = [&st](const api::Computer& c, bool fresh) { return recover(st, c, fresh); };
  std::string name = given;
  // True for a name from the argument or the environment, which may be created without asking. A
  // name that comes from st.Last leaves it false, so if that computer is gone the user is asked
  // for a new one.
  bool explicitName = !name.empty();
  if (name.empty()) {
    name = core::getEnv("VELMORANE_NAME");
    explicitName = !name.empty();
  }
  if (name.empty()) name = st.Last;

  // Vault runs need a new computer, and json without a command prints the record the lookup finds,
  // so neither can use a remembered connection.
  if (!vault && (!json || !cmd.empty())) {
    Attempt a = tryRemembered(st, name, [&](const api::Computer& c) { return attach(c, cmd, json, again); });
    if (a.handled) return {a.code, a.err};
  }

  // Has to come before the lookup: without credentials the listing is empty and no request is
  // made.
  if (st.signedOut())
    if (Error e = auth::startFree(st)) return {1, e};

  auto found = find(st, name);
  if (!found.ok()) return {1, found.error()};

  api::Computer c;
  bool created = false;
  if (!found->has_value()) {
    if (!explicitName) {
      auto asked = askName(st, "velmorane run my-agent", json);
      if (!asked.ok()) return {1, asked.error()};
      name = asked.value();
    }
    auto made = create(st, name, json);
    if (!made.ok()) return {1, made.error()};
    c = made.value();
    created = true;
  } else {
    c = **found;
    // Refused here, before an existing computer is woken or changed.
    if (vault) return {1, Error("--vault requires a new computer; choose a new name")};
    if (c.isInstant()) return {1, c.instantOnly()};
    if (!c.Running()) {
      auto woken = start(st, c, json);
      if (!woken.ok()) return {1, woken.error()};
      c = woken.value();
    }
  }

  if (json && cmd.empty()) {
    // c may carry no token on this path; use then moves Last and remembers no connection.
    if (Error e = use(st, c)) return {1, e};
    return {0, cmdkit::printJSON(toJSON(c, core::realClock().now()))};
  }

  auto connected = withToken(st, c);
  if (!connected.ok()) return {1, connected.error()};
  const api::Computer& c2 = connected.value();
  // Recorded before attaching, so the connection is remembered even when the command or shell ends
  // in an error.
  if (Error e = use(st, c2)) return {1, e};

  // json without a command has returned above, so cmd is never empty here.
  if (!cmd.empty() || json) return attach(c2, cmd, json, again);

  if (created) ui::firstSteps(st, core::visible(c2.Name()));
  Outcome shellResult = attach(c2, {}, false, again);
  // Depends on the error, not on the exit code: a shell that ends with a non-zero code and no
  // error still gets the closing note.
  if (!shellResult.err)
    ui::afterShell(st, core::visible(c2.Name()), fmtDur(remaining(c2, core::realClock().now())));
  return shellResult;
}

}  // namespace computers
