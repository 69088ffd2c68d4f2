/*
 * Carries out the instant command from its raw arguments to a running computer. instantCmd parses,
 * checks the sign-in, loads the rates, looks up the name and asks for consent; bringUp then
 * creates the computer or gets an existing one ready. That order matters: nothing is created,
 * switched or started until the rates are valid and accepted. After that the computer is recorded
 * as the one in use, and control goes to a one-shot command, the prompt or a JSON summary.
 */
#include "instant/instant.h"

#include <optional>

#include "api/client.h"
#include "cmdkit/options.h"
#include "cmdkit/output.h"
#include "computers/connection.h"
#include "computers/list.h"
#include "computers/summary.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/writer.h"
#include "instant/exec.h"
#include "instant/options.h"
#include "instant/price.h"
#include "instant/prompt.h"
#include "platform/terminal.h"
#include "ui/menu.h"

namespace instant {

using core::Error;
using core::Outcome;

// The rates here are fixed text, while explain prints those the service sent. A change of the
// limits in the option parser, such as the 2m maximum, needs a change here too.
const char* const helpText =
    "velmorane instant <name> [--size small|large] [--accept-billing] [-- cmd]\n"
    "velmorane instant usage [--json]\n"
    "\n"
    "Start lightweight. Commands needing native Linux promote to your selected VM\n"
    "size. Eligible idle computers scale back; native files or direct connections\n"
    "can keep them full. --size selects the promotion size, not automatic tier resizing.\n"
    "\n"
    "Instant is opt-in. Metered CPU usage continues after promotion, PLUS the active\n"
    "VM's size-based runtime charge. Pro: $0.006/CPU-hour; PAYG: $0.020/CPU-hour,\n"
    "after the included monthly allowance. VM credit and Instant CPU credit are separate.\n"
    "Small VM: $0.010/hour Pro or $5/150 hours PAYG; large uses twice the VM credit.\n"
    "No CPU usage means no CPU charge; a running full VM still incurs runtime charges.\n"
    "\n"
    "--accept-billing accepts instant-cpu-v1 for scripts; otherwise confirm interactively.\n"
    "--env NAME forwards a local variable; --cwd PATH sets the working directory.\n"
    "--timeout 30s sets the command limit (maximum 2m). This is a managed command\n"
    "prompt, not a PTY; use velmorane run for interactive terminal applications.\n"
    "Exit leaves the computer running. Stop it with velmorane stop <name>.\n";

namespace {

// The counters arrive in CPU-microseconds and cpuHours turns them into hours: 1800000000 prints as
// 0.5000. The JSON form keeps the raw microseconds. The text quotes the small size, since no
// computer is looked up for usage.
Outcome printUsage(const InstantPrice& price, bool json) {
  if (json) return {0, cmdkit::printJSON(price.toJSON())};
  std::string text = price.explain("small") +
                     core::format("\nUsed this month: %.4f CPU-hours\nIncluded left: %.4f CPU-hours\n"
                                  "Prepaid CPU left: %.4f CPU-hours\n",
                                  cpuHours(price.UsedCPU), cpuHours(price.RemainingCPU), cpuHours(price.PaidCPU));
  return {0, core::stdoutWriter().write(text)};
}

enum class Consent { given, declined };

// The rates are shown before anything that costs money happens; without a
// person at a console only --accept-billing counts as a yes.
core::Result<Consent> consent(const InstantPrice& price, const std::string& size, const InstantOptions& o,
                              bool json) {
  // The flag skips the question but not the rates. They go to standard error, so standard output
  // stays free for the command's own; under json they are left out.
  if (o.acceptBilling) {
    if (!json) core::writeAll(2, price.explain(size));
    return Consent::given;
  }
  // Both ends must be a console: input to answer, output to see the question. JSON mode never
  // asks, as the menu would mix with the document.
  bool interactive = !json && platform::isTerminal(0) && platform::isTerminal(1);
  if (!interactive)
    return Error(core::format("%s\nNothing started. Read the rates, then pass --accept-billing to opt in",
                              price.explain(size)));
  core::writeAll(1, price.explain(size) + "\n");
  // Cancel is selected at first, so a hasty Enter declines. Whatever comes back other than index 1
  // counts as declined too.
  int picked = ui::choose({"Cancel", "Accept these charges and use Instant"}, 0, false);
  return picked == 1 ? Consent::given : Consent::declined;
}

// Decodes into a new object, so a bad answer leaves c as it was and a good one replaces it whole,
// with no field left over from the earlier state.
core::Error decodeInto(const core::Json& answer, api::Computer& c) {
  api::Computer fresh;
  if (core::Error e = api::decodeComputer(answer, fresh)) return e;
  c = std::move(fresh);
  return {};
}

// An existing computer back on Instant billing and running; a new one
// created in Instant mode. Both may wait in the capacity queue.
core::Result<api::Computer> bringUp(state::State& st, std::optional<api::Computer> existing, const std::string& name,
                                    const std::string& templateID) {
  core::Json answer;
  if (!existing) {
    core::Json body = core::Json::object();
    body["billingModel"] = billingModel;
    body["mode"] = "instant";
    body["name"] = name;
    body["templateID"] = templateID;
    // callWaiting rather than call, because creating may have to queue for capacity. The same goes
    // for connect below.
    if (Error e = api::callWaiting(st, "POST", "/v1/computers", body, &answer)) return e;
    api::Computer c;
    if (Error e = decodeInto(answer, c)) return e;
    return c;
  }
  api::Computer c = std::move(*existing);
  // Built once as its own string, so it stays usable after decodeInto replaces c.
  const std::string base = "/v1/computers/" + computers::pathSegment(c.ID);
  // Billing is switched before the computer is connected, so a stopped one doesn't start on its
  // former terms. A failed switch returns here, before connect.
  if (c.BillingModel != billingModel) {
    core::Json body = core::Json::object();
    body["billingModel"] = billingModel;
    if (Error e = api::call(st, "POST", base + "/billing", body, &answer)) return e;
    if (Error e = decodeInto(answer, c)) return e;
  }
  // Reads the state from the billing answer if there was one, not the older state from the lookup.
  // A computer already running on Instant billing needs no request at all.
  if (!c.Running()) {
    if (Error e = api::callWaiting(st, "POST", base + "/connect", core::Json::object(), &answer)) return e;
    if (Error e = decodeInto(answer, c)) return e;
  }
  return c;
}

}  // namespace

// Codes 2 come from parsing and refused consent; later failures give 1, apart from a one-shot
// command, which brings its own code.
Outcome instantCmd(state::State& st, const std::vector<std::string>& args, bool json) {
  auto parsed = parseInstant(args);
  if (!parsed.ok()) return {2, parsed.error()};
  InstantOptions& o = *parsed;
  // Help returns before the sign-in check and before any request, so it works signed out and
  // offline.
  if (o.help) return {0, core::stdoutWriter().write(helpText)};
  if (!st.Token) return {1, Error("Instant requires sign-in: velmorane auth login")};

  auto price = loadPrice(st);
  if (!price.ok()) return {1, price.error()};
  // This check also guards the usage report: numbers under another billing policy would be
  // explained wrongly.
  if (!price->valid()) return {1, Error("server has not enabled the additive Instant policy; nothing was started")};
  if (o.usage) return printUsage(*price, json);

  auto found = computers::find(st, o.name);
  if (!found.ok()) return {1, found.error()};
  std::optional<api::Computer>& existing = *found;
  std::string templateID = o.templateID;
  if (existing) {
    // A regular VM is refused rather than converted, which keeps it off Instant billing.
    if (!existing->isInstant()) return {1, Error("that name belongs to a regular VM; choose a new Instant name")};
    // The size was chosen when the computer was made; --size can't change it now.
    if (!existing->PromotionTemplate.empty()) templateID = existing->PromotionTemplate;
  }
  // The word for the rates shown. With a box made for the large template, "instant box --size
  // small" still quotes large here, because templateID was replaced above. A template other than
  // the large one is quoted as small.
  std::string size = templateID == cmdkit::sizes().at("large") ? "large" : "small";

  auto agreed = consent(*price, size, o, json);
  if (!agreed.ok()) return {2, agreed.error()};
  // Cancel isn't an error, and bringUp hasn't run yet.
  if (*agreed == Consent::declined) return {};

  // existing is moved from here on; use *c below.
  auto c = bringUp(st, std::move(existing), o.name, templateID);
  if (!c.ok()) return {1, c.error()};
  if (Error e = computers::use(st, *c)) return {1, e};

  // A given command runs with or without a console. The prompt needs a console on standard input
  // and no --json. What remains prints the computer as JSON, even when --json wasn't given.
  if (!o.command.empty()) return instantExec(st, *c, cmdkit::shellJoin(o.command), json, o);
  if (!json && platform::isTerminal(0)) return {0, commandPrompt(st, *c, o, 0)};
  return {0, cmdkit::printJSON(computers::toJSON(*c, core::realClock().now()))};
}

}  // namespace instant
