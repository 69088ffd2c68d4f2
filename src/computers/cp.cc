#include "computers/cp.h"

namespace computers {

core::Error cp(state::State&, const std::string&, const std::string&) {
  return core::Error("cp is not available yet in this build");
}

}  // namespace computers
