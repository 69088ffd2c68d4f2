#pragma once
// Every environment variable the program reads goes through here.
#include <optional>
#include <string>

namespace core {

// The variable's value, or nothing when it is absent.
std::optional<std::string> lookupEnv(const char* name);
// The value, or "" when absent.
std::string getEnv(const char* name);
// Present with a non-empty value.
bool envSet(const char* name);
// Sets the variable for this process (and the programs it starts), or with
// nullopt removes it.
void putEnv(const char* name, const std::optional<std::string>& value);

}  // namespace core
