/*
 * Finds the value by regular expression in text handed in, so the first match wins and nothing
 * here touches the registry.
 */
#include "platform/machine_guid.h"

#include <regex>

namespace platform {

core::Result<std::string> machineGuidIn(std::string_view regOutput) {
  static const std::regex pattern(R"(MachineGuid\s+REG_SZ\s+(\S+))");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_search(regOutput.begin(), regOutput.end(), m, pattern)) return core::Error("no machine ID found");
  return m[1].str();
}

}  // namespace platform
