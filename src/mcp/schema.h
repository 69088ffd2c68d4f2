#pragma once
// The part of JSON Schema the tools describe their arguments with: types,
// properties, required members, no others, enumerations, number ranges and
// lengths. Arguments are checked against a tool's own input schema before
// it runs, so the schema a client sees is the one enforced.
#include <string>

#include "core/error.h"
#include "core/json.h"

namespace mcp {

// Fails with the first mismatch, naming where it is ("timeout_ms: must be
// at most 600000").
core::Error validate(const core::Json& schema, const core::Json& value);

// The schema keywords used here and nothing else: a tool's schema that
// strays from them is a fault of this program, caught by its tests.
core::Error checkSchema(const core::Json& schema);

}  // namespace mcp
