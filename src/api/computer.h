#pragma once
// The service's record of one computer, as its answers carry it.
#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/json.h"

namespace api {

struct Computer {
  std::string Mode;                // "mode"
  bool Managed = false;            // "velmoraneManaged"
  bool Instant = false;            // "instant"
  std::string BillingModel;        // "billingModel"
  std::string PromotionTemplate;   // "promotionTemplate"
  std::string ID;                  // "sandboxID"
  std::string Token;               // "envdAccessToken"
  std::string Traffic;             // "trafficAccessToken"
  std::string State;               // "state"
  int64_t CPU = 0;                 // "cpuCount"
  int64_t MemoryMB = 0;            // "memoryMB"
  std::chrono::system_clock::time_point StartedAt{};  // "startedAt"
  std::chrono::system_clock::time_point EndAt{};      // "endAt"
  std::map<std::string, std::string> Metadata;        // "metadata"
  std::optional<int64_t> TrialLeft;                   // "velmoraneRemainingSeconds"

  // The "velmorane.name" metadata value, else the ID.
  std::string Name() const;
  bool Running() const { return State == "running"; }
  std::string Status() const { return Running() ? "running" : "stopped"; }
  bool isInstant() const;
  core::Error instantOnly() const;
  std::string specs() const;
};

inline constexpr const char* nameKey = "velmorane.name";
inline constexpr const char* forkOfKey = "velmorane.forkOf";
inline constexpr const char* snapshotKey = "velmorane.snapshot";

core::Error decodeComputer(const core::Json& j, Computer& out);

}  // namespace api
