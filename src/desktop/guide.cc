/*
 * Hands out the agent guide embedded in the binary, as plain bytes or as one field of a JSON
 * object.
 */
#include "desktop/guide.h"

#include "cmdkit/output.h"
#include "core/writer.h"
#include "desktop/viewer.h"

namespace desktop {

// Generated at build time from docs/agent-guide.
extern const char agentGuideData[];
// The array is declared without a bound, so its length must come separately.
extern const size_t agentGuideSize;

std::string_view agentGuide() { return {agentGuideData, agentGuideSize}; }

core::Error printAgentGuide(bool json) {
  if (!json) return core::stdoutWriter().write(agentGuide());
  core::Json j = core::Json::object();
  j["guide"] = std::string(agentGuide());
  j["schema_version"] = 1;
  j["viewer"] = viewerURL();
  return cmdkit::printJSON(j);
}

}  // namespace desktop
