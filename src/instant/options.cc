/*
 * Turns the raw arguments of the instant command into InstantOptions. parseInstant cuts the list
 * at the first "--", keeps the right part untouched as the command and walks the left part for
 * flags, options with a value and one name. apply checks and stores each value, so the first bad
 * one ends the parse. Checks on the name come last, when help and usage are known.
 */
#include "instant/options.h"

#include <chrono>

#include "api/duration.h"
#include "cmdkit/options.h"
#include "core/env.h"
#include "core/format.h"

namespace instant {

using core::Error;
using namespace std::chrono_literals;

namespace {

// Cuts at the first "--" and drops it; a later one stays in the second list. Without one the
// second list is empty.
std::pair<std::vector<std::string>, std::vector<std::string>> splitDashDash(const std::vector<std::string>& list) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == "--")
      return {{list.begin(), list.begin() + static_cast<long>(i)}, {list.begin() + static_cast<long>(i) + 1, list.end()}};
  return {list, {}};
}

// The value of one option that takes one.
Error apply(InstantOptions& o, const std::string& option, const std::string& value) {
  if (option == "--cwd") {
    if (value.empty() || value[0] != '/') return Error("--cwd must be an absolute path");
    o.cwd = value;
  } else if (option == "--env") {
    // A value typed on the command line would land in the shell's history,
    // so only the name is taken, and never echoed back with a value.
    if (value.empty() || value.find('=') != std::string::npos)
      return Error("--env takes a variable name, not a secret value");
    // Being set is what counts: a variable set to the empty string is forwarded as empty.
    auto present = core::lookupEnv(value.c_str());
    if (!present) return Error(core::format("%s is not set", value));
    o.env[value] = *present;
  } else if (option == "--timeout") {
    auto d = api::parseDuration(value);
    // Limits are tested on the exact duration, before it is cut to whole milliseconds. So 1500us
    // passes and becomes 1, while 0.5ms is refused instead of becoming 0.
    if (!d || *d < 1ms || *d > 2min) return Error("--timeout must be between 1ms and 2m");
    o.timeoutMs = std::chrono::duration_cast<std::chrono::milliseconds>(*d).count();
  } else {  // --size: exact words only; the run options are the lenient ones
    // Tested first, so just these four words reach the table lookup.
    if (value != "small" && value != "2c4g" && value != "large" && value != "4c8g")
      return Error("--size must be small or large");
    o.templateID = cmdkit::sizes().at(value);
  }
  return {};
}

}  // namespace

core::Result<InstantOptions> parseInstant(const std::vector<std::string>& args) {
  InstantOptions o;
  o.templateID = cmdkit::sizes().at("small");
  auto [before, after] = splitDashDash(args);
  o.command = std::move(after);
  bool named = false;
  for (size_t i = 0; i < before.size(); ++i) {
    const std::string& a = before[i];
    if (a == "-h" || a == "--help") {
      // Parsing goes on, so a bad option further along is still reported.
      o.help = true;
      continue;
    }
    if (a == "--accept-billing") {
      o.acceptBilling = true;
      continue;
    }
    size_t eq = a.find('=');
    // Splits at the first '='; with none, option is the whole argument. "--env=A=b" gives the
    // value "A=b", which apply then refuses.
    std::string option = a.substr(0, eq);
    if (option == "--size" || option == "--cwd" || option == "--timeout" || option == "--env") {
      std::string value;
      if (eq != std::string::npos) {
        value = a.substr(eq + 1);
      } else {
        if (i + 1 >= before.size()) return Error(core::format("%s needs a value", option));
        // Takes the next argument whatever it looks like, so "--cwd --size" tries "--size" as the
        // path. Advancing i keeps it from being read again.
        value = before[++i];
      }
      if (Error e = apply(o, option, value)) return e;
      continue;
    }
    if (!named && (a.empty() || a[0] != '-')) {
      o.name = a;
      named = true;
      continue;
    }
    return Error(core::format("unexpected argument %s; see velmorane instant --help", core::quote(a)));
  }
  // "usage" is an ordinary name up to here, so options may stand before or after it.
  o.usage = o.name == "usage";
  if (!o.help && !o.usage && !cmdkit::nameRule(o.name))
    return Error("give Instant a name: velmorane instant my-agent");
  if (o.usage && !o.command.empty()) return Error("usage does not execute commands");
  return o;
}

}  // namespace instant
