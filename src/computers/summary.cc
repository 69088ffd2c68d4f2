/*
 * Builds the JSON record of a computer, with the time left worked out by remaining from the
 * caller's now.
 */
#include "computers/summary.h"

#include "computers/runtime.h"
#include "core/format.h"

namespace computers {

core::Json toJSON(const api::Computer& c, core::Time now) {
  core::Json j = core::Json::object();
  j["billing_model"] = c.BillingModel;
  j["cpu"] = c.CPU;
  j["id"] = c.Name();
  // Integer division rounds down, so 8191 MB shows as 7GiB.
  j["memory"] = core::format("%lldGiB", static_cast<long long>(c.MemoryMB / 1024));
  j["mode"] = c.Mode;
  // Cut to whole seconds, not rounded: 90.9s gives 90.
  j["runtime_remaining_seconds"] =
      static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(remaining(c, now)).count());
  j["status"] = c.Status();
  return j;
}

}  // namespace computers
