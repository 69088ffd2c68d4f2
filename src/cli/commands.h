#pragma once
// Every command, its words and its flags, in one table: the completion
// scripts and the manual page are generated from it, so a command that lands
// gets its line here (src/cli/commands.cc) and both follow.
#include <string>
#include <vector>

namespace cli {

// What one positional word may be, for completion.
struct Slot {
  bool computers = false;  // a computer name remembered in the state file
  bool files = false;      // a local path (for cp also name: for a remote one)
  const char* words = "";  // fixed words, separated by spaces
};

struct Flag {
  const char* name;         // "--size"
  const char* value = "";   // "" takes no value; "$ENV" an environment variable; else the value's words or a placeholder in capitals
  const char* help = "";
};

struct Command {
  const char* name;
  const char* synopsis;  // after "velmorane ", as the manual shows it
  const char* summary;
  std::vector<Slot> slots;  // the positional words in order
  std::vector<Flag> flags;
};

const std::vector<Command>& commands();
// The table's line for a command word; null when there is none.
const Command* findCommand(const std::string& name);

// A flag's value as people read it: NAME for a variable, "small|large" for
// fixed words, a placeholder as it stands; empty when it takes none.
std::string flagValue(const Flag& f);

// Flags every command takes (--json).
const std::vector<Flag>& globalFlags();

// The flags that take a value, over every command: a completer skips the value.
std::vector<std::string> valueFlags();

}  // namespace cli
