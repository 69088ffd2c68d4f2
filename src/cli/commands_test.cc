#include "cli/commands.h"

#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "cli/completion.h"
#include "cli/manpage.h"
#include "cli/usage.h"
#include "ui/width.h"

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
  for (const auto& c : commands()) {
    std::string word;  // as roff spells it: a hyphen is "\-"
    for (const char* p = c.name; *p; ++p) word += *p == '-' ? std::string("\\-") : std::string(1, *p);
    EXPECT_NE(man.find(".B velmorane " + word), std::string::npos) << c.name;
  }
  EXPECT_EQ(completionScript("tcsh"), "");
}

// Words separated by single blanks, whatever the folding.
std::string flat(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  for (std::string w; in >> w;) out += (out.empty() ? "" : " ") + w;
  return out;
}

// What `velmorane CMD --help` prints: all the table says of the command, the
// long synopses and summaries folded to 80 columns.
TEST(Commands, EachCommandsUsageHasItsWholeLineAndFlagsWithin80Columns) {
  for (const auto& c : commands()) {
    std::string u = commandUsage(c);
    EXPECT_EQ(u.rfind("usage: velmorane " + std::string(c.name), 0), 0u) << u;
    EXPECT_NE(flat(u).find(flat(std::string("usage: velmorane ") + c.synopsis + " " + c.summary)), std::string::npos) << u;
    for (const auto& f : c.flags) EXPECT_NE(flat(u).find(flat(std::string(f.name) + " " + flagValue(f) + " " + f.help)), std::string::npos) << u;
    EXPECT_NE(u.find("\n  --json "), std::string::npos) << u;
    std::istringstream in(u);
    for (std::string line; std::getline(in, line);) EXPECT_LE(ui::displayWidth(line), 80u) << line;
  }
  EXPECT_NE(commandUsage(*findCommand("run")).find("\n  --env NAME  "), std::string::npos);
  EXPECT_EQ(findCommand("bogus"), nullptr);
}

}  // namespace
}  // namespace cli
