/*
 * Fetches Instant's rates and CPU balances and presents them as text or JSON. loadPrice gets the
 * answer and decodePrice fills an InstantPrice from it. Decoding checks the shape, not the terms:
 * an answer without VM rates can decode well and still fail valid, so callers must ask valid
 * before relying on the rates.
 */
#include "instant/price.h"


#include "api/client.h"
#include "core/format.h"
#include "core/utf8.h"

namespace instant {

namespace {
// A size missing from the table gives 0, which valid treats as a rate not set. Using find also
// keeps the lookup from adding an entry.
double vmRate(const std::map<std::string, double>& table, const std::string& size) {
  auto it = table.find(size);
  return it == table.end() ? 0 : it->second;
}
}  // namespace

// Both sizes need a rate above 0, whichever is wanted, so a table with only "small" is refused.
bool InstantPrice::valid() const {
  return BillingModel == billingModel && Additive && CPUHour > 0 && vmRate(VMHour, "small") > 0 &&
         vmRate(VMHour, "large") > 0;
}

// IncludedCPU is in microseconds, so 36000000000 is shown as 10 CPU-hours. A size without a rate
// would print as $0.000000, which is why valid should come first.
std::string InstantPrice::explain(const std::string& size) const {
  std::string plan = core::visible(core::upper(Plan));
  return core::format(
      "Instant · %s plan\n"
      "  $%.3f per CPU-hour after %.0f included CPU-hours/month.\n"
      "  After promotion: CPU usage PLUS $%.6f/hour for the %s VM.\n"
      "  A full VM's runtime charge continues while running, even if idle.\n"
      "  Eligible idle computers scale back; this is not an immediate downshift.\n"
      "  Separate CPU and VM balances. Exiting the prompt does not stop the computer.\n",
      plan, CPUHour, cpuHours(IncludedCPU), vmRate(VMHour, size), size);
}

// Uses the field names decodePrice reads and keeps CPU amounts in microseconds, without rounding.
core::Json InstantPrice::toJSON() const {
  core::Json j = core::Json::object();
  j["plan"] = Plan;
  j["billingModel"] = BillingModel;
  j["pricePerCPUHourUSD"] = CPUHour;
  core::Json vm = core::Json::object();
  for (const auto& [size, rate] : VMHour) vm[size] = rate;  // a sorted map: keys in order
  j["vmPricePerHourUSD"] = vm;
  j["includedCpuUs"] = IncludedCPU;
  j["remainingIncludedCpuUs"] = RemainingCPU;
  j["remainingPaidCpuUs"] = PaidCPU;
  j["cpuUs"] = UsedCPU;
  j["additiveAfterPromotion"] = Additive;
  return j;
}

core::Result<InstantPrice> decodePrice(const core::Json& j) {
  InstantPrice p;
  if (core::Error e = core::expectObject(j, "instant usage")) return e;
  // Fields are taken in this order and the first error wins. p is local, so a failure hands out no
  // half-filled price.
  for (core::Error e : {core::take(j, "plan", p.Plan), core::take(j, "billingModel", p.BillingModel),
                        core::take(j, "pricePerCPUHourUSD", p.CPUHour), core::take(j, "includedCpuUs", p.IncludedCPU),
                        core::take(j, "remainingIncludedCpuUs", p.RemainingCPU),
                        core::take(j, "remainingPaidCpuUs", p.PaidCPU), core::take(j, "cpuUs", p.UsedCPU),
                        core::take(j, "additiveAfterPromotion", p.Additive)})
    if (e) return e;
  // Missing or null leaves the map empty instead of failing here; valid then says no.
  if (const core::Json* vm = core::member(j, "vmPricePerHourUSD"); vm && !vm->is_null()) {
    if (!vm->is_object()) return core::Error("json: cannot unmarshal vmPricePerHourUSD: not an object");
    for (auto it = vm->begin(); it != vm->end(); ++it) {
      // One bad rate fails the whole answer. The key comes from the service, so the message quotes
      // just an excerpt of it.
      if (!it.value().is_number())
        return core::Error(core::format("json: cannot unmarshal vmPricePerHourUSD.%s: not a number",
                                        core::excerpt(it.key(), 100)));
      p.VMHour[it.key()] = it.value().get<double>();
    }
  }
  return p;
}

core::Result<InstantPrice> loadPrice(state::State& st) {
  core::Json answer;
  if (core::Error e = api::call(st, "GET", "/v1/instant/usage", std::nullopt, &answer)) return e;
  return decodePrice(answer);
}

}  // namespace instant
