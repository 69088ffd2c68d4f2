/*
 * Checks JSON values against a small subset of JSON Schema, and checks that a schema stays inside
 * that subset. validate() walks schema and value together through check(), which calls itself for
 * members and items, stops at the first mismatch and puts the path built so far in front of the
 * message. checkSchema() walks a schema alone through checkNode(). check() converts keyword values
 * without testing their types, so it relies on schemas that checkNode() accepts.
 */
#include "mcp/schema.h"

#include <set>

#include "core/format.h"

namespace mcp {

namespace {

bool hasType(const core::Json& v, const std::string& type) {
  if (type == "object") return v.is_object();
  if (type == "array") return v.is_array();
  if (type == "string") return v.is_string();
  if (type == "boolean") return v.is_boolean();
  // A float without a fraction counts as an integer: 5.0 comes back from int64_t unchanged and
  // passes, while 1.5 comes back as 1 and fails.
  if (type == "integer")
    return v.is_number_integer() || v.is_number_unsigned() ||
           (v.is_number_float() && v.get<double>() == static_cast<double>(static_cast<int64_t>(v.get<double>())));
  if (type == "number") return v.is_number();
  if (type == "null") return v.is_null();
  return false;
}

// An empty where stands for the top-level value, which has no path of its own.
std::string at(const std::string& where, const std::string& text) {
  return where.empty() ? "arguments: " + text : where + ": " + text;
}

// Code points, not bytes: a limit on text reads as characters.
size_t codePoints(const std::string& s) {
  // UTF-8 continuation bytes look like 10xxxxxx, so skipping them counts one per character: "bééx"
  // is 6 bytes but gives 4.
  size_t n = 0;
  for (unsigned char ch : s)
    if ((ch & 0xC0) != 0x80) ++n;
  return n;
}

// An empty Error means the value fits. Limits are chosen by the value's own kind, so a minLength
// in the schema of a number is passed over, not failed.
core::Error check(const core::Json& schema, const core::Json& v, const std::string& where) {
  if (auto t = schema.find("type"); t != schema.end() && !hasType(v, t->get<std::string>()))
    return core::Error(at(where, "must be " + (t->get<std::string>() == "integer" ? std::string("an integer") : "of type " + t->get<std::string>())));
  if (auto e = schema.find("enum"); e != schema.end()) {
    bool found = false;
    for (const auto& option : *e) found = found || option == v;
    if (!found) {
      std::string options;
      for (const auto& option : *e) options += (options.empty() ? "" : ", ") + core::encodeJSON(option, -1);
      return core::Error(at(where, "must be one of " + options));
    }
  }
  // Both bounds are inclusive: with a maximum of 600000, 600000 passes and 600001 fails.
  if (v.is_number()) {
    double d = v.get<double>();
    if (auto m = schema.find("minimum"); m != schema.end() && d < m->get<double>())
      return core::Error(at(where, core::format("must be at least %s", core::encodeJSON(*m, -1))));
    if (auto m = schema.find("maximum"); m != schema.end() && d > m->get<double>())
      return core::Error(at(where, core::format("must be at most %s", core::encodeJSON(*m, -1))));
  }
  if (v.is_string()) {
    size_t n = codePoints(v.get_ref<const std::string&>());
    if (auto m = schema.find("minLength"); m != schema.end() && n < m->get<size_t>())
      return core::Error(at(where, core::format("must be at least %d characters", static_cast<int>(m->get<size_t>()))));
    if (auto m = schema.find("maxLength"); m != schema.end() && n > m->get<size_t>())
      return core::Error(at(where, core::format("must be at most %d characters", static_cast<int>(m->get<size_t>()))));
  }
  if (v.is_array()) {
    if (auto m = schema.find("minItems"); m != schema.end() && v.size() < m->get<size_t>())
      return core::Error(at(where, core::format("needs at least %d items", static_cast<int>(m->get<size_t>()))));
    if (auto m = schema.find("maxItems"); m != schema.end() && v.size() > m->get<size_t>())
      return core::Error(at(where, core::format("takes at most %d items", static_cast<int>(m->get<size_t>()))));
    // The index becomes part of the path, so a bad second item of keys is reported at "keys[1]".
    if (auto items = schema.find("items"); items != schema.end())
      for (size_t i = 0; i < v.size(); ++i)
        if (core::Error e = check(*items, v[i], core::format("%s[%d]", where.empty() ? "arguments" : where, static_cast<int>(i))))
          return e;
  }
  if (v.is_object()) {
    const core::Json* props = schema.contains("properties") ? &schema["properties"] : nullptr;
    // Missing members are reported before the present ones are looked at, under the path the
    // member would have had.
    if (auto req = schema.find("required"); req != schema.end())
      for (const auto& name : *req)
        if (!v.contains(name.get<std::string>()))
          return core::Error(at(where.empty() ? name.get<std::string>() : where + "." + name.get<std::string>(), "is required"));
    // A member listed in properties is checked by its own schema only. For the others, false
    // refuses them, a schema checks them, and true or no keyword lets them through.
    auto extra = schema.find("additionalProperties");
    for (const auto& [key, value] : v.items()) {
      std::string path = where.empty() ? key : where + "." + key;
      if (props && props->contains(key)) {
        if (core::Error e = check((*props)[key], value, path)) return e;
      } else if (extra != schema.end() && extra->is_boolean() && !extra->get<bool>()) {
        return core::Error(at(path, "is not an argument of this tool"));
      } else if (extra != schema.end() && extra->is_object()) {
        if (core::Error e = check(*extra, value, path)) return e;
      }
    }
  }
  return {};
}

// The keywords check() acts on, plus description, default and title, which it ignores. Teaching
// check() a new keyword means adding it here and testing its value in checkNode().
const std::set<std::string>& keywords() {
  static const std::set<std::string> k = {"type",     "properties", "required", "additionalProperties", "enum",
                                          "minimum",  "maximum",    "minLength", "maxLength",           "items",
                                          "minItems", "maxItems",   "description", "default",           "title"};
  return k;
}

core::Error checkNode(const core::Json& s, const std::string& where) {
  if (!s.is_object()) return core::Error(where + ": a schema is an object");
  for (const auto& [key, value] : s.items()) {
    if (!keywords().count(key)) return core::Error(where + ": keyword " + key + " is not supported");
    if (key == "type") {
      static const std::set<std::string> types = {"object", "array", "string", "boolean", "integer", "number", "null"};
      // A list of types is refused too, since check() reads the type as one string.
      if (!value.is_string() || !types.count(value.get<std::string>())) return core::Error(where + ": unknown type");
    }
    if (key == "properties") {
      if (!value.is_object()) return core::Error(where + ": properties is an object");
      // Property names are free and are not looked up as keywords; only the schema under each name
      // is checked.
      for (const auto& [name, sub] : value.items())
        if (core::Error e = checkNode(sub, where + "." + name)) return e;
    }
    if (key == "required") {
      if (!value.is_array()) return core::Error(where + ": required is a list");
      // A required name missing from this node's own properties could be demanded of the caller
      // without being described.
      for (const auto& name : value)
        if (!name.is_string() || !s.contains("properties") || !s["properties"].contains(name.get<std::string>()))
          return core::Error(where + ": required names no property");
    }
    // items must be a schema, while additionalProperties may also be a plain boolean, which needs
    // no descent.
    if ((key == "items" || (key == "additionalProperties" && !value.is_boolean())))
      if (core::Error e = checkNode(value, where + "." + key)) return e;
    if ((key == "minimum" || key == "maximum") && !value.is_number()) return core::Error(where + ": " + key + " is a number");
    // check() reads these as size_t, so -1 and 1.5 are refused here.
    if ((key == "minLength" || key == "maxLength" || key == "minItems" || key == "maxItems") &&
        !(value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0)))
      return core::Error(where + ": " + key + " is a count");
    if (key == "enum" && (!value.is_array() || value.empty())) return core::Error(where + ": enum is a list of values");
  }
  return {};
}

}  // namespace

core::Error validate(const core::Json& schema, const core::Json& value) { return check(schema, value, ""); }

core::Error checkSchema(const core::Json& schema) { return checkNode(schema, "schema"); }

}  // namespace mcp
