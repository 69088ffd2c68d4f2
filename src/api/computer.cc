/*
 * Reads the service's JSON record into a Computer and derives from it the name, the kind and the
 * size line shown to users. decodeComputer fills the fields first; the methods only read them.
 */
#include "api/computer.h"

#include "core/format.h"

namespace api {

std::string Computer::Name() const {
  auto it = Metadata.find(nameKey);
  if (it != Metadata.end() && !it->second.empty()) return it->second;
  return ID;
}

// Any one of four signs is enough, so a computer whose mode isn't "instant" can still count as
// Instant.
bool Computer::isInstant() const { return Instant || Mode == "instant" || !BillingModel.empty() || !PromotionTemplate.empty(); }

core::Error Computer::instantOnly() const {
  std::string n = Name();
  return core::Error(core::format("%s uses Instant; run velmorane instant %s (not velmorane run/start/exec)", n, n));
}

std::string Computer::specs() const {
  if (Mode == "instant") return "Instant · lightweight";
  // Whole GiB, rounded down: 2 CPUs with 4096 MB give "2vCPU  4GiB", and 1536 MB shows as 1GiB.
  std::string s = core::format("%dvCPU  %dGiB", static_cast<int>(CPU), static_cast<int>(MemoryMB / 1024));
  if (isInstant()) s += " · Instant + VM";
  return s;
}

core::Error decodeComputer(const core::Json& j, Computer& c) {
  using core::take;
  if (core::Error e = core::expectObject(j, "computer")) return e;
  // All fields are read before the first error is returned, so after a failure c may be partly
  // filled.
  for (core::Error e : {take(j, "mode", c.Mode), take(j, "velmoraneManaged", c.Managed), take(j, "instant", c.Instant),
                        take(j, "billingModel", c.BillingModel), take(j, "promotionTemplate", c.PromotionTemplate),
                        take(j, "sandboxID", c.ID), take(j, "envdAccessToken", c.Token),
                        take(j, "trafficAccessToken", c.Traffic), take(j, "state", c.State), take(j, "cpuCount", c.CPU),
                        take(j, "memoryMB", c.MemoryMB), take(j, "startedAt", c.StartedAt), take(j, "endAt", c.EndAt),
                        take(j, "metadata", c.Metadata), take(j, "velmoraneRemainingSeconds", c.TrialLeft)})
    if (e) return e;
  return {};
}

}  // namespace api
