#pragma once
// The tools this server offers: the user's computers, commands and files in
// them, and their desktops, on the operations the commands use.
#include <string>
#include <vector>

#include "core/json.h"
#include "mcp/server.h"

namespace mcp {

std::vector<Tool> tools();

std::vector<Tool> computerTools();
std::vector<Tool> execTools();
std::vector<Tool> fileTools();
std::vector<Tool> desktopTools();

// Schema pieces the tools are described with.
namespace schema {
core::Json text(const std::string& description);
core::Json integer(const std::string& description, int64_t min, int64_t max);
core::Json boolean(const std::string& description);
core::Json oneOf(const std::string& description, const std::vector<std::string>& values);
// An object of these members, the required ones named, no others.
core::Json object(const core::Json& properties, const std::vector<std::string>& required);
// The computer argument every tool that works in one takes.
core::Json computer();
}  // namespace schema

}  // namespace mcp
