/*
 * Checks the assembled tool list, the limits that exec's schema sets, and the client configuration
 * made by configSnippet. Schemas go through checkSchema and sample arguments through validate, so
 * a schema is tested by what it accepts and refuses as well as by its form.
 */
#include "mcp/tools.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "mcp/command.h"
#include "mcp/schema.h"

namespace mcp {
namespace {

TEST(Tools, EveryToolIsDescribedForAModelWithSchemasTheServerEnforces) {
  std::set<std::string> names;
  for (const Tool& t : tools()) {
    SCOPED_TRACE(t.name);
    EXPECT_TRUE(std::regex_match(t.name, std::regex("^[a-z_]+$")));
    // insert reports false for a name already in the set, which catches two groups offering the
    // same tool.
    EXPECT_TRUE(names.insert(t.name).second) << "names are unique";
    EXPECT_GT(t.description.size(), 40u);
    EXPECT_FALSE(t.title.empty());
    EXPECT_EQ(t.inputSchema["type"], "object");
    // An Error counts as true when it holds one, so false means the schema is accepted.
    EXPECT_FALSE(checkSchema(t.inputSchema)) << checkSchema(t.inputSchema).message();
    if (!t.outputSchema.is_null()) {
      EXPECT_EQ(t.outputSchema["type"], "object");
      EXPECT_FALSE(checkSchema(t.outputSchema)) << checkSchema(t.outputSchema).message();
    }
    EXPECT_TRUE(t.run);
  }
  // Extra tools pass; a renamed or dropped one fails here.
  for (const char* want : {"list_computers", "create_computer", "start_computer", "stop_computer", "remove_computer",
                           "exec", "read_file", "write_file", "upload", "download", "screenshot", "click", "move",
                           "type", "press", "scroll", "launch"})
    EXPECT_TRUE(names.count(want)) << want;
}

TEST(Tools, ExecLimitsAreInItsSchema) {
  for (const Tool& t : tools()) {
    // If exec were missing this loop would check nothing; the list of names above catches that.
    if (t.name != "exec") continue;
    EXPECT_TRUE(validate(t.inputSchema, {{"computer", "box"}, {"command", "true"}, {"timeout_ms", 600000}}).message().empty());
    // One past the limit: 600000 is accepted, 600001 refused.
    EXPECT_EQ(validate(t.inputSchema, {{"computer", "box"}, {"command", "true"}, {"timeout_ms", 600001}}).message(),
              "timeout_ms: must be at most 600000");
    EXPECT_EQ(validate(t.inputSchema, {{"computer", "box"}, {"command", "true"}, {"env", {{"A", 1}}}}).message(),
              "env.A: must be of type string");
  }
}

TEST(Config, NamesTheProgramAndTheCommand) {
  core::Json j = configSnippet("/opt/velmorane/bin/velmorane");
  EXPECT_EQ(j, core::Json::parse(R"({"mcpServers":{"velmorane":{"command":"/opt/velmorane/bin/velmorane","args":["mcp"]}}})"));
}

}  // namespace
}  // namespace mcp
