#pragma once
// Instant's rates and this month's CPU allowance, as GET "/v1/instant/usage" tells them.
#include <cstdint>
#include <map>
#include <string>

#include "core/error.h"
#include "core/json.h"
#include "state/state.h"

namespace instant {

inline constexpr const char* billingModel = "instant-cpu-v1";

struct InstantPrice {
  std::string Plan;                     // "plan"
  std::string BillingModel;             // "billingModel"
  double CPUHour = 0;                   // "pricePerCPUHourUSD"
  std::map<std::string, double> VMHour;  // "vmPricePerHourUSD", "small" and "large"
  int64_t IncludedCPU = 0;              // "includedCpuUs"
  int64_t RemainingCPU = 0;             // "remainingIncludedCpuUs"
  int64_t PaidCPU = 0;                  // "remainingPaidCpuUs"
  int64_t UsedCPU = 0;                  // "cpuUs"
  bool Additive = false;                // "additiveAfterPromotion"

  // The service bills the way the rates below say: the additive policy with
  // every rate set. Nothing may be started on any other terms.
  bool valid() const;
  // The rates for a promotion to the size word "small" or "large".
  std::string explain(const std::string& size) const;
  core::Json toJSON() const;
};

core::Result<InstantPrice> decodePrice(const core::Json& j);

// Loads the rates of the signed-in user.
core::Result<InstantPrice> loadPrice(state::State& st);

// CPU-microseconds as CPU-hours.
inline double cpuHours(int64_t us) { return static_cast<double>(us) / 3600000000.0; }

}  // namespace instant
