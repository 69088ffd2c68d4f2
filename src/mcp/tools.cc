/*
 * Joins the four tool groups into one list and builds the JSON Schema pieces that describe their
 * arguments. The builders for single values are meant to be nested as the properties of object,
 * which closes the schema to other members. None of them keeps state, so each call builds its
 * result anew.
 */
#include "mcp/tools.h"

namespace mcp {

std::vector<Tool> tools() {
  std::vector<Tool> all;
  // The order here is the order of the finished list. Each group returns a fresh vector, so its
  // tools can be moved out.
  for (auto group : {computerTools, execTools, fileTools, desktopTools})
    for (Tool& t : group()) all.push_back(std::move(t));
  return all;
}

namespace schema {

core::Json text(const std::string& description) { return {{"type", "string"}, {"description", description}}; }

core::Json integer(const std::string& description, int64_t min, int64_t max) {
  return {{"type", "integer"}, {"description", description}, {"minimum", min}, {"maximum", max}};
}

core::Json boolean(const std::string& description) { return {{"type", "boolean"}, {"description", description}}; }

core::Json oneOf(const std::string& description, const std::vector<std::string>& values) {
  return {{"type", "string"}, {"description", description}, {"enum", values}};
}

core::Json object(const core::Json& properties, const std::vector<std::string>& required) {
  // Null properties become {}, so a tool without arguments still has an object there.
  core::Json o = {{"type", "object"}, {"properties", properties.is_null() ? core::Json::object() : properties}};
  if (!required.empty()) o["required"] = required;
  o["additionalProperties"] = false;
  return o;
}

core::Json computer() {
  return {{"type", "string"},
          {"description", "the computer's name, as list_computers shows it"},
          {"minLength", 1},
          {"maxLength", 256}};
}

}  // namespace schema

}  // namespace mcp
