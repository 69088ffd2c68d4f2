/*
 * Turns the constants in core::build into either one line of text or a JSON object sent through
 * cmdkit::printJSON, whose write error becomes the result.
 */
#include "cli/version.h"

#include "cmdkit/output.h"
#include "core/build_commit.h"
#include "core/build_config.h"
#include "core/format.h"
#include "core/json.h"
#include "core/writer.h"

namespace cli {

core::Error printVersion(bool json) {
  if (!json) {
    core::writeAll(1, core::format("velmorane %s\n", core::build::version));
    return {};
  }
  core::Json j = core::Json::object();
  j["version"] = core::build::version;
  j["commit"] = core::build::commit;
  j["platform"] = core::build::platform;
  return cmdkit::printJSON(j);
}

}  // namespace cli
