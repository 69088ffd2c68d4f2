#include "ssh/config_text.h"

#include "core/format.h"

namespace ssh {

std::string hostAlias(const std::string& name) { return name + ".velmorane"; }

std::string configPath(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

std::string proxyCommand(const std::string& program, const std::string& name) {
  // ssh hands the command to the shell after expanding its % tokens: the
  // path in double quotes, with what the shell and ssh would take as their
  // own escaped. Names have passed the name rule and need neither.
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\" ssh --stdio " + name;
}

std::vector<std::pair<std::string, std::string>> hostOptions(const Files& f, const std::string& program,
                                                             const std::string& name) {
  return {
      {"User", "user"},
      {"IdentityFile", configPath(f.key)},
      {"IdentitiesOnly", "yes"},
      {"UserKnownHostsFile", configPath(f.knownHosts)},
      // The first connection pins the host key; a changed one is refused.
      {"StrictHostKeyChecking", "accept-new"},
      {"HostKeyAlias", hostAlias(name)},
      {"ProxyCommand", proxyCommand(program, name)},
  };
}

std::string hostBlock(const Files& f, const std::string& program, const std::string& name) {
  std::string out = core::format("# velmorane %s\nHost %s\n", name, hostAlias(name));
  for (const auto& [k, v] : hostOptions(f, program, name)) out += "  " + k + " " + v + "\n";
  return out + core::format("# end velmorane %s\n", name);
}

std::string configText(const Files& f, const std::string& program, const std::vector<std::string>& names) {
  std::string out = "# Written by velmorane ssh-config, which rewrites it whole: changes here do not last.\n";
  for (const auto& n : names) out += "\n" + hostBlock(f, program, n);
  return out;
}

std::string includeLine(const std::string& path) { return "Include " + configPath(path); }

namespace {

// Each line of text with its line ending, the last one possibly without.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

bool isLine(std::string l, const std::string& line) {
  while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
  return l == line;
}

}  // namespace

std::string withInclude(const std::string& text, const std::string& line) {
  for (const auto& l : lines(text))
    if (isLine(l, line)) return text;
  return line + "\n" + text;
}

std::string withoutInclude(const std::string& text, const std::string& line) {
  std::string out;
  for (const auto& l : lines(text))
    if (!isLine(l, line)) out += l;
  return out;
}

}  // namespace ssh
