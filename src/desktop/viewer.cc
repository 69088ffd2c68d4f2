/*
 * Builds viewer addresses from the configured base, "/computers/" and the ID as one path segment.
 */
#include "desktop/viewer.h"

#include "computers/connection.h"
#include "core/build_config.h"

namespace desktop {

std::string viewerURL() { return core::build::viewerURL; }

std::string viewerPage(const std::string& id) { return viewerURL() + "/computers/" + computers::pathSegment(id); }

}  // namespace desktop
