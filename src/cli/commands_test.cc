#include "cli/commands.h"

#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "cli/completion.h"
#include "cli/manpage.h"
#include "cli/usage.h"

namespace cli {
namespace {

// A command the usage text names but the table lacks would be missing from
// the completions and the manual.
TEST(Commands, TableHasEveryCommandOfTheUsageText) {
  std::set<std::string> table;
  for (const auto& c : commands()) table.insert(c.name);
  std::istringstream in(usageText());
  std::string line;
  int seen = 0;
  while (std::getline(in, line)) {
    if (line.rfind("  velmorane ", 0) != 0) continue;
    std::string word = line.substr(12, line.find(' ', 12) - 12);
    EXPECT_TRUE(table.count(word)) << word;
    ++seen;
  }
  EXPECT_GT(seen, 20);
}

TEST(Commands, EveryScriptAndTheManualNameEveryCommand) {
  std::string man = manPage("0.1.11");
  for (const char* shell : {"bash", "zsh", "fish"}) {
    std::string script = completionScript(shell);
    for (const auto& c : commands()) EXPECT_NE(script.find(c.name), std::string::npos) << shell << " " << c.name;
  }
  for (const auto& c : commands()) EXPECT_NE(man.find(".B velmorane " + std::string(c.name)), std::string::npos) << c.name;
  EXPECT_EQ(completionScript("tcsh"), "");
}

}  // namespace
}  // namespace cli
