/*
 * Wakes and stops computers, and chooses the one to wake when no name is given. startCmd() and
 * stopCmd() look up the record, call the service only if the state has to change, then print the
 * outcome, so repeating either command succeeds. Other lifecycle commands can build their request
 * paths on computerPath().
 */
#include "computers/lifecycle.h"

#include "api/client.h"
#include "cmdkit/output.h"
#include "computers/connection.h"
#include "computers/create.h"
#include "computers/duration.h"
#include "computers/list.h"
#include "computers/runtime.h"
#include "computers/summary.h"
#include "core/format.h"
#include "core/writer.h"

namespace computers {

using core::Error;
using namespace std::chrono_literals;

// Callers append the action, giving "/v1/computers/m1/pause" for a managed computer with the ID
// m1.
std::string computerPath(const api::Computer& c) {
  return (c.Managed ? "/v1/computers/" : "/sandboxes/") + pathSegment(c.ID);
}

// One pass is enough: a stopped computer named last returns at once, and the first stopped one
// seen is kept as the fallback. The pointer refers into the caller's list and is copied on return.
core::Result<api::Computer> lastStoppedOf(const std::vector<api::Computer>& list, const std::string& last) {
  const api::Computer* first = nullptr;
  for (const api::Computer& c : list) {
    if (c.Running()) continue;
    if (c.Name() == last) return c;
    if (!first) first = &c;
  }
  if (first) return *first;
  // With no stopped computer found, a list that isn't empty can hold only running ones.
  if (!list.empty()) return Error("nothing to start; all your computers are running");
  return Error("no computers yet; start one with `velmorane run`");
}

core::Result<api::Computer> lastStopped(state::State& st) {
  auto list = computers(st);
  if (!list.ok()) return list.error();
  return lastStoppedOf(*list, st.Last);
}

Error startCmd(state::State& st, const std::string& name, bool json) {
  auto found = name.empty() ? lastStopped(st) : pick(st, name);
  if (!found.ok()) return found.error();
  api::Computer c = *found;
  if (!c.Running()) {
    auto woken = start(st, c, json);
    if (!woken.ok()) return woken.error();
    c = *woken;
  } else if (!json) {
    core::writeAll(1, core::format("%s is already running.\n", core::visible(c.Name())));
  }
  // Reached for a computer that was already running as well as for one just woken.
  if (Error e = use(st, c)) return e;
  if (json) return cmdkit::printJSON(toJSON(c, core::realClock().now()));
  return {};
}

// A trial's used time is derived from what is left of one hour, not from StartedAt: 1805 seconds
// left means 29m 55s used. For an account it is the time since StartedAt, and no remaining line is
// added.
std::string stopReport(bool free, const api::Computer& c, core::Time now) {
  core::Duration left = remaining(c, now);
  core::Duration used = free ? core::Duration(1h) - left : now - c.StartedAt;
  std::string out = core::format("Computer stopped.\n\nRuntime used: %s\n", fmtDur(used));
  if (free) out += core::format("Runtime remaining: %s\n", fmtDur(left));
  return out;
}

core::Result<api::Computer> stopComputer(state::State& st, const api::Computer& c) {
  if (Error e = api::call(st, "POST", computerPath(c) + "/pause", std::nullopt, nullptr)) return e;
  api::Computer stopped = c;
  // The service's answer isn't read, so the state is set on a copy; the other fields keep their
  // values from before the pause.
  stopped.State = "paused";
  return stopped;
}

Error stopCmd(state::State& st, const std::string& name, bool json) {
  auto found = pick(st, name);
  if (!found.ok()) return found.error();
  api::Computer c = *found;
  core::Clock& clock = core::realClock();
  if (c.Running()) {
    // The runtime is measured before the pause: after it the record no
    // longer says how long the run had left.
    std::string report = stopReport(st.Free(), c, clock.now());
    auto stopped = stopComputer(st, c);
    if (!stopped.ok()) return stopped.error();
    c = *stopped;
    // Printed only once the pause has succeeded, so a failed call doesn't claim that the computer
    // stopped.
    if (!json) core::writeAll(1, report);
  } else if (!json) {
    core::writeAll(1, core::format("%s is already stopped.\n", core::visible(c.Name())));
  }
  if (json) return cmdkit::printJSON(toJSON(c, clock.now()));
  return {};
}

}  // namespace computers
