#pragma once
// The run options every command's arguments are scanned for, and the
// quoting of words for the remote shell.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace cmdkit {

using Args = std::vector<std::string>;

// Filled by the option scan of one run, read by the handlers of that run.
struct RunOptions {
  std::optional<std::map<std::string, std::string>> passedEnv;
  std::optional<std::vector<std::string>> vaultPolicies;
  std::string sizeTemplate;
};
RunOptions& runOptions();

core::Result<Args> takeEnv(const Args& list);
core::Result<Args> takeVault(const Args& list);
core::Result<Args> takeSize(const Args& list);

// "^[a-z0-9]([a-z0-9-]{0,30}[a-z0-9])?$"
bool nameRule(const std::string& name);

// Size words to template IDs.
const std::map<std::string, std::string>& sizes();
inline constexpr const char* smallTemplate = "velmorane-2c4g";
inline constexpr const char* largeTemplate = "velmorane-4c8g";

std::string shellQuote(const std::string& word);
std::string shellJoin(const std::vector<std::string>& words);

}  // namespace cmdkit
