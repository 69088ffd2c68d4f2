#pragma once
// The agent guide: Markdown that teaches an AI agent to use this program,
// built into the binary from docs/agent-guide.
#include <string_view>

#include "core/error.h"

namespace desktop {

// The guide's bytes, exactly as in docs/agent-guide.
std::string_view agentGuide();

// The agents command: the guide as it is, or with json the guide, the
// document's schema version and the viewer's address.
core::Error printAgentGuide(bool json);

}  // namespace desktop
