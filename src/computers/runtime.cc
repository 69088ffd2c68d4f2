/*
 * Works out how much run time a computer has left, and from that the runtime to ask for and the
 * line to show; the caller passes the time in.
 */
#include "computers/runtime.h"

#include "computers/duration.h"

namespace computers {

using namespace std::chrono_literals;

core::Duration remaining(const api::Computer& c, core::Time now) {
  // Presence decides, not the value: a reported 0 is returned as zero without looking at the state
  // or EndAt.
  if (c.TrialLeft) return std::chrono::seconds(*c.TrialLeft);
  if (!c.Running()) return 0s;
  core::Duration left = c.EndAt - now;
  return left < 0s ? core::Duration(0s) : left;
}

core::Duration runtimeFor(const state::State& st, const api::Computer* c, core::Time now) {
  // 720 hours is 30 days.
  if (!st.Free()) return 720h;
  return c ? remaining(*c, now) : core::Duration(1h);
}

std::string runtimeLine(const state::State& st, const api::Computer& c, core::Time now) {
  if (!st.Free()) return "Runs until idle for an hour, then pauses · everything is kept";
  return "Free trial · " + fmtDur(remaining(c, now)) + " remaining";
}

}  // namespace computers
