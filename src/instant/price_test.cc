/*
 * Checks the Instant price object from decoding through validity and display to encoding. Apart
 * from the wrong-type cases, which go straight to decodePrice, the tests start from the one sample
 * that pro() decodes. Those on plan names and validity change a single field of a fresh copy, so a
 * failure points at that field.
 */
#include "instant/price.h"

#include <gtest/gtest.h>

namespace instant {
namespace {

// The included 36000000000 µs are 36000 seconds, the 10 CPU-hours that explain() must print. The
// sample puts the small rate before the large one and adds an unknown key, which lets the encoding
// test show that the rates come out sorted and the extra key is dropped.
InstantPrice pro() {
  auto p = decodePrice(core::Json::parse(R"({
    "plan": "pro", "billingModel": "instant-cpu-v1", "pricePerCPUHourUSD": 0.006,
    "vmPricePerHourUSD": {"small": 0.01, "large": 0.02}, "includedCpuUs": 36000000000,
    "remainingIncludedCpuUs": 1, "remainingPaidCpuUs": 2, "cpuUs": 3, "additiveAfterPromotion": true,
    "unknown": "ignored"})"));
  EXPECT_TRUE(p.ok()) << p.error().message();
  return *p;
}

TEST(InstantPrice, ExplainIsExact) {
  InstantPrice p = pro();
  EXPECT_EQ(p.explain("large"),
            "Instant · PRO plan\n"
            "  $0.006 per CPU-hour after 10 included CPU-hours/month.\n"
            "  After promotion: CPU usage PLUS $0.020000/hour for the large VM.\n"
            "  A full VM's runtime charge continues while running, even if idle.\n"
            "  Eligible idle computers scale back; this is not an immediate downshift.\n"
            "  Separate CPU and VM balances. Exiting the prompt does not stop the computer.\n");
}

TEST(InstantPrice, PlanNameUpperCasedByCharacterAndShownSafely) {
  struct Case {
    const char* plan;
    const char* shown;
  } cases[] = {
      {"équipe", "ÉQUIPE"},
      {"straße", "STRAßE"},  // no one-character capital: kept
      {"команда ωμέγα", "КОМАНДА ΩΜΈΓΑ"},
      {"pro\x1b]0;x\x07", "PRO\\x1b]0;X\\a"},
  };
  for (const Case& c : cases) {
    InstantPrice p = pro();
    // Set after decoding. In the control-byte case the x of the name becomes X while the escape
    // \x1b stays in lower case, so capitals must be made before escaping.
    p.Plan = c.plan;
    std::string first = p.explain("small");
    EXPECT_EQ(first.substr(0, first.find('\n')), std::string("Instant · ") + c.shown + " plan") << c.plan;
  }
}

TEST(InstantPrice, ValidOnlyWithTheAdditivePolicyAndEveryRate) {
  EXPECT_TRUE(pro().valid());
  struct Case {
    const char* what;
    void (*spoil)(InstantPrice&);
  } cases[] = {
      {"another billing model", [](InstantPrice& p) { p.BillingModel = "vm-hour"; }},
      {"not additive", [](InstantPrice& p) { p.Additive = false; }},
      {"free CPU", [](InstantPrice& p) { p.CPUHour = 0; }},
      {"no large rate", [](InstantPrice& p) { p.VMHour.erase("large"); }},
      {"negative small rate", [](InstantPrice& p) { p.VMHour["small"] = -1; }},
  };
  for (const auto& c : cases) {
    // A fresh sample for each case, so a field spoiled earlier cannot be what makes valid() false.
    InstantPrice p = pro();
    c.spoil(p);
    EXPECT_FALSE(p.valid()) << c.what;
  }
}

TEST(InstantPrice, JSONKeepsTheServicesKeysInOrder) {
  EXPECT_EQ(core::encodeJSON(pro().toJSON(), -1),
            R"({"plan":"pro","billingModel":"instant-cpu-v1","pricePerCPUHourUSD":0.006,)"
            R"("vmPricePerHourUSD":{"large":0.02,"small":0.01},"includedCpuUs":36000000000,)"
            R"("remainingIncludedCpuUs":1,"remainingPaidCpuUs":2,"cpuUs":3,"additiveAfterPromotion":true})");
}

TEST(InstantPrice, WrongTypesAreDecodingErrors) {
  for (const char* doc : {R"({"cpuUs": "many"})", R"({"vmPricePerHourUSD": {"small": "cheap"}})",
                          R"({"vmPricePerHourUSD": [1]})", R"([])"})
    EXPECT_FALSE(decodePrice(core::Json::parse(doc)).ok()) << doc;
}

}  // namespace
}  // namespace instant
