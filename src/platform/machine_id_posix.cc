/*
 * Reads the identifier from the first of two files that opens and isn't empty.
 */
#include <fstream>
#include <sstream>

#include "platform/machine_id.h"

namespace platform {

core::Result<std::string> machineID() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    std::stringstream ss;
    ss << in.rdbuf();
    std::string id = ss.str();
    // Only one newline goes: a file holding just "\n" becomes empty and the next path is tried.
    if (!id.empty() && id.back() == '\n') id.pop_back();
    if (id.empty()) continue;
    return id;
  }
  return core::Error("no machine identifier (/etc/machine-id or /var/lib/dbus/machine-id)");
}

}  // namespace platform
