/*
 * Pulls the run options out of an argument list, checks names and quotes words for the remote
 * shell. takeEnv, takeVault and takeSize return the arguments they didn't use and leave what they
 * found in the one RunOptions behind runOptions(), so one scan can be fed the result of another
 * and the values read afterwards. None of them stops at "--"; a command to be passed on untouched
 * has to be split off first.
 */
#include "cmdkit/options.h"

#include <algorithm>
#include <cctype>

#include "core/env.h"
#include "core/format.h"

namespace cmdkit {

using core::Error;

RunOptions& runOptions() {
  static RunOptions o;
  return o;
}

// Adds to passedEnv without clearing it, and an error leaves in place the variables found before
// it.
core::Result<Args> takeEnv(const Args& list) {
  Args out;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string& a = list[i];
    std::string name;
    if (a.rfind("--env=", 0) == 0) {
      name = a.substr(6);
    } else if (a == "--env") {
      if (i + 1 >= list.size()) return Error("--env needs a variable name, like --env ANTHROPIC_API_KEY");
      name = list[++i];
    } else {
      out.push_back(a);
      continue;
    }
    if (name.find('=') != std::string::npos)
      return Error(
          "--env takes a name, not a value: export it on this machine, then pass --env NAME (keeps secrets out of "
          "your shell history)");
    // A variable that is set but empty passes; only an unset one is an error.
    auto value = core::lookupEnv(name.c_str());
    if (!value) return Error(core::format("--env %s: %s isn't set on this machine", name, name));
    auto& env = runOptions().passedEnv;
    if (!env) env.emplace();
    (*env)[name] = *value;
  }
  return out;
}

core::Result<Args> takeVault(const Args& list) {
  auto& policies = runOptions().vaultPolicies;
  // Cleared first, so that a value seen during the loop can only come from this same scan and
  // means --vault was given twice.
  policies.reset();
  Args out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] != "--vault") {
      out.push_back(list[i]);
      continue;
    }
    if (policies || i + 1 >= list.size()) return Error("usage: velmorane run NAME --vault hosted");
    const std::string& v = list[++i];
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
      // "a,,b" splits into "a", "" and "b", and an empty value gives one empty part; nameRule
      // refuses both below.
      size_t comma = v.find(',', start);
      parts.push_back(v.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    for (const auto& p : parts)
      if (!nameRule(p)) return Error("invalid vault policy ID");
    policies = std::move(parts);
  }
  return out;
}

core::Result<Args> takeSize(const Args& list) {
  Args out;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string& a = list[i];
    std::string value;
    if (a.rfind("--size=", 0) == 0) {
      value = a.substr(7);
    } else if (a == "--small" || a == "--large") {
      value = a.substr(2);
    } else if (a == "--size") {
      if (i + 1 >= list.size()) return Error("--size needs small or large");
      value = list[++i];
    } else {
      out.push_back(a);
      continue;
    }
    std::string lower = value;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    auto it = sizes().find(lower);
    if (it == sizes().end())
      return Error(core::format("--size %s: use small (2 vCPU · 4 GB) or large (4 vCPU · 8 GB)", value));
    // A later size overrides an earlier one: --small --large ends with the large template.
    runOptions().sizeTemplate = it->second;
  }
  return out;
}

bool nameRule(const std::string& name) {
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  // The empty test has to come first, as front() and back() need a character.
  if (name.empty() || name.size() > 32) return false;
  if (!alnum(name.front()) || !alnum(name.back())) return false;
  return std::all_of(name.begin(), name.end(), [&](char c) { return alnum(c) || c == '-'; });
}

const std::map<std::string, std::string>& sizes() {
  static const std::map<std::string, std::string> table = {
      {"small", smallTemplate}, {"2c4g", smallTemplate}, {"large", largeTemplate}, {"4c8g", largeTemplate}};
  return table;
}

std::string shellQuote(const std::string& word) {
  auto safe = [](unsigned char c) {
    return std::isalnum(c) || std::string_view("-_./=:@,+%").find(static_cast<char>(c)) != std::string_view::npos;
  };
  // Bytes from 0x80 up are ruled out first, so the result doesn't hang on what isalnum says about
  // them in the current locale.
  if (!word.empty() && std::all_of(word.begin(), word.end(), [&](char c) {
        return static_cast<unsigned char>(c) < 0x80 && safe(static_cast<unsigned char>(c));
      }))
    return word;
  std::string out = "'";
  // A single-quoted string can't hold a single quote, so each one closes the string, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : word) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += "'";
  return out;
}

std::string shellJoin(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out += ' ';
    out += shellQuote(words[i]);
  }
  return out;
}

}  // namespace cmdkit
