/*
 * Tests both halves of the schema code against one sample schema that uses each kind of limit.
 * Accepted values sit on or near the limits, refused ones break one rule each and are compared
 * with the full message, and the last test feeds checkSchema() schemas outside the supported
 * subset.
 */
#include "mcp/schema.h"

#include <gtest/gtest.h>

namespace mcp {
namespace {

using core::Json;

// Parsed once and shared by the tests, which only read it.
const Json& sample() {
  static const Json s = Json::parse(R"({
    "type": "object",
    "properties": {
      "computer": {"type": "string", "minLength": 1, "maxLength": 4},
      "timeout_ms": {"type": "integer", "minimum": 1, "maximum": 600000},
      "size": {"type": "string", "enum": ["small", "large"]},
      "env": {"type": "object", "additionalProperties": {"type": "string"}},
      "keys": {"type": "array", "items": {"type": "string"}, "minItems": 1, "maxItems": 2}
    },
    "required": ["computer"],
    "additionalProperties": false
  })");
  return s;
}

TEST(Validate, AcceptsWhatTheSchemaAllows) {
  // The second case meets two limits exactly: 4 characters in 6 bytes of UTF-8, and the maximum of
  // 600000. The third shows that 5.0 passes as an integer.
  for (const char* ok : {R"({"computer":"box"})", R"({"computer":"b\u00e9\u00e9x","timeout_ms":600000})",
                         R"({"computer":"box","timeout_ms":5.0,"size":"large","env":{"A":"1"},"keys":["a","b"]})"})
    EXPECT_FALSE(validate(sample(), Json::parse(ok))) << ok;
}

TEST(Validate, NamesWhereTheMismatchIs) {
  struct Case {
    const char* args;
    const char* error;
  };
  // The messages are compared whole because they are what the caller reads. Nested values show how
  // paths grow: "env.A" for a member, "keys[1]" for an item.
  for (const Case& c : std::vector<Case>{
           {R"({})", "computer: is required"},
           {R"({"computer":7})", "computer: must be of type string"},
           {R"({"computer":""})", "computer: must be at least 1 characters"},
           {R"({"computer":"boxes"})", "computer: must be at most 4 characters"},
           {R"({"computer":"b","timeout_ms":0})", "timeout_ms: must be at least 1"},
           {R"({"computer":"b","timeout_ms":600001})", "timeout_ms: must be at most 600000"},
           {R"({"computer":"b","timeout_ms":1.5})", "timeout_ms: must be an integer"},
           {R"({"computer":"b","size":"huge"})", "size: must be one of \"small\", \"large\""},
           {R"({"computer":"b","env":{"A":1}})", "env.A: must be of type string"},
           {R"({"computer":"b","keys":[]})", "keys: needs at least 1 items"},
           {R"({"computer":"b","keys":["a",2]})", "keys[1]: must be of type string"},
           {R"({"computer":"b","extra":1})", "extra: is not an argument of this tool"},
       }) {
    core::Error e = validate(sample(), Json::parse(c.args));
    ASSERT_TRUE(e) << c.args;
    EXPECT_EQ(e.message(), c.error) << c.args;
  }
}

TEST(CheckSchema, RefusesWhatTheValidatorWouldIgnore) {
  // An empty Error converts to false, so this expects the sample itself to be accepted. Each
  // schema below has one fault: an unsupported keyword, an unknown type, a required name without a
  // property, an empty enum, a minimum given as text.
  EXPECT_FALSE(checkSchema(sample()));
  for (const char* bad : {R"({"type":"object","properties":{"a":{"type":"string","pattern":"x"}}})",
                          R"({"type":"thing"})", R"({"type":"object","required":["missing"],"properties":{}})",
                          R"({"type":"string","enum":[]})", R"({"type":"integer","minimum":"1"})"})
    EXPECT_TRUE(checkSchema(Json::parse(bad))) << bad;
}

}  // namespace
}  // namespace mcp
