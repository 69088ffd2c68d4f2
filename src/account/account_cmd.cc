/*
 * Prints the signed-in account as padded rows or as JSON, and opens the web app for billing.
 * account fetches the record through me and passes its error straight back, so a failed fetch
 * prints nothing. accountText only formats a record it is given, so it runs without a network.
 * billing takes no state and so works without a sign-in.
 */
#include "account/account_cmd.h"

#include "account/text.h"
#include "cmdkit/output.h"
#include "core/build_config.h"
#include "core/format.h"
#include "core/writer.h"
#include "oauth/browser.h"
#include "ui/colour.h"

namespace account {

std::string accountText(const Me& m, bool colour) {
  Paint p{colour};
  std::string out = "\n";
  out += row(p, "Name", 9, m.Name.empty() ? "—" : core::visible(m.Name));
  out += row(p, "Email", 9, core::visible(m.Email));
  out += row(p, "Sign-in", 9, core::visible(providerLabel(m.Provider)) + " · member since " + longDate(m.Since));
  out += row(p, "Plan", 9, planLine(m));
  out += core::format("\n  Plan, usage packs and billing live in the web app: %s (velmorane billing opens it)\n\n",
                      core::build::webURL);
  return out;
}

core::Error account(state::State& st, bool json) {
  auto m = me(st);
  if (!m.ok()) return m.error();
  if (json) return cmdkit::printJSON(m->toJSON());
  return core::stdoutWriter().write(accountText(*m, ui::colorful(1)));
}

core::Error billing(bool json) {
  if (json) return cmdkit::printJSON(core::Json{{"url", core::build::webURL}});
  // The address is written before the browser is tried, so a failed write returns without opening
  // anything.
  if (core::Error e = core::stdoutWriter().write(core::format(
          "Opening %s — plan, usage packs and billing are managed there.\n", core::build::webURL)))
    return e;
  // The printed address is enough when no browser starts.
  (void)oauth::browserOpener(core::build::webURL);
  return {};
}

}  // namespace account
