// Arbitrary text through the JSON reader, strict and byte-keeping. A value
// it accepts must survive its own encoder; a refusal must name a kind and a
// place and nothing of the text. Each accepted value is then repeated into a
// wide object (with repeated keys) and a deep array: their reading time
// must grow with their length, not faster.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/json_bytes.h"

namespace {

void fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "json_fuzz: %s %s\n", what, detail.substr(0, 400).c_str());
  std::abort();
}

// Reading this much must take less than budget; the sanitizers make the
// reader some ten times slower, and the budget leaves a wide margin on top.
constexpr size_t built = 256 << 10;
constexpr auto budget = std::chrono::milliseconds(1500);

core::Json timedParse(const std::string& text, const char* shape) {
  auto start = std::chrono::steady_clock::now();
  auto j = core::parseJSON(text);
  auto took = std::chrono::steady_clock::now() - start;
  if (!j.ok()) fail("a document built of accepted values was refused:", j.error().message());
  if (took > budget)
    fail(shape, std::to_string(text.size()) + " bytes took " +
                    std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + " ms");
  return std::move(*j);
}

int depthOf(const core::Json& j) {
  int most = 0;
  if (j.is_array() || j.is_object())
    for (const core::Json& v : j) most = std::max(most, depthOf(v));
  return j.is_array() || j.is_object() ? most + 1 : 0;
}

void wideAndDeep(const core::Json& parsed, size_t seed) {
  std::string value = core::encodeJSON(parsed, -1);
  // Keys repeat every `distinct` members, so repeats are found among many.
  size_t distinct = 20 + seed % 50000;
  std::string wide = "{";
  size_t members = 0;
  while (wide.size() < built) {
    if (members) wide += ',';
    wide += "\"k" + std::to_string(members % distinct) + "\":" + value;
    ++members;
  }
  wide += '}';
  core::Json w = timedParse(wide, "wide object:");
  if (w.size() != std::min(members, distinct)) fail("repeated keys were not merged");
  if (w.begin().key() != "k0") fail("the first key lost its place");

  std::string deep = "[";
  int depth = std::max(0, core::maxJSONDepth - 1 - depthOf(parsed) - static_cast<int>(seed % 100));
  while (deep.size() < built) deep += std::string(depth, '[') + value + std::string(depth, ']') + ",";
  deep += "0]";
  timedParse(deep, "deep arrays:");
}

const std::regex refusal(
    "invalid JSON: (unexpected end of input|unexpected character|invalid literal|nesting too deep|"
    "expected ',' or '\\]'|expected ',' or '\\}'|expected a string key|expected ':'|invalid \\\\u escape|"
    "unterminated string|control character in string|invalid UTF-8 in string|invalid escape in string|"
    "invalid number|number out of range) at line [0-9]+, column [0-9]+");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto strict = core::parseJSON(text);
  auto bytes = core::parseJSONBytes(text);
  if (!strict.ok()) {
    if (!std::regex_match(strict.error().message(), refusal)) fail("refusal says more than kind and place:", strict.error().message());
    if (!bytes.ok() && !std::regex_match(bytes.error().message(), refusal))
      fail("refusal says more than kind and place:", bytes.error().message());
    return 0;
  }
  if (!bytes.ok() || *bytes != *strict) fail("well-formed text reads differently when bytes are kept");
  for (int indent : {-1, 2}) {
    std::string once = core::encodeJSON(*strict, indent);
    auto back = core::parseJSON(once);
    if (!back.ok()) fail("encoded JSON does not parse:", back.error().message());
    if (*back != *strict) fail("JSON changed on a round trip:", once);
  }
  // Building and reading a quarter of a megabyte twice is slow beside the
  // rest: one accepted input in eight is enough to keep watch.
  if (size <= 4096 && std::hash<std::string_view>{}(text) % 8 == 0) wideAndDeep(*strict, size * 131);
  return 0;
}
