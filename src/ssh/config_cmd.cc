/*
 * Runs ssh-config in two directions: writing the program's own config file, with a Host block per
 * usable computer name, and hooking it into ~/.ssh/config with an Include line, or taking both
 * away again. The user's file is read first and its new text computed from that; only then, and
 * not in a dry run, is anything written. The key pair and the program's config come before the
 * Include line that leads to them. A marker file tells a later --remove whether ~/.ssh/config was
 * made here.
 */
#include <algorithm>

#include "cmdkit/options.h"
#include "cmdkit/output.h"
#include "computers/list.h"
#include "core/format.h"
#include "core/json.h"
#include "core/writer.h"
#include "platform/executable.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "ssh/config_text.h"
#include "ssh/ssh_cmd.h"

namespace ssh {

using core::Error;
using core::Outcome;

namespace {

// ~/.ssh/config is the user's: never larger than this is read, never lost.
constexpr size_t userConfigCap = 4 << 20;

struct UserConfig {
  std::string path;    // where the file is, links followed
  std::string text;    // its content ("" when there is none)
  bool exists = false;
  unsigned mode = 0600;
};

// Works on the path that resolveLinks gives, so a later write goes to the file itself and not to a
// link. When there is no text to read, exists stays false and mode 0600.
core::Result<UserConfig> readUserConfig() {
  std::string home = platform::homeDir();
  if (home.empty()) return Error("no home directory for ~/.ssh/config");
  UserConfig u;
  auto path = platform::resolveLinks(home + "/.ssh/config");
  if (!path.ok()) return path.error();
  u.path = *path;
  auto mode = platform::fileMode(u.path);
  if (!mode.ok()) return mode.error();
  auto text = platform::readSmallFile(u.path, userConfigCap);
  if (!text.ok()) return text.error();
  if (*text) {
    u.exists = true;
    u.text = **text;
    // The rewrite uses the file's own mode, so an edit leaves its permissions as they were.
    if (*mode) u.mode = **mode;
  }
  return u;
}

// The computers that get a Host block: those whose names can be one.
core::Result<std::vector<std::string>> hostNames(state::State& st) {
  auto list = computers::computers(st);
  if (!list.ok()) return list.error();
  std::vector<std::string> names;
  for (const auto& c : *list)
    if (!c.isInstant() && cmdkit::nameRule(c.Name())) names.push_back(c.Name());
  std::sort(names.begin(), names.end());
  // unique drops only neighbouring duplicates, so the sort must come first; two computers of one
  // name get a single block.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

Error writeUserConfig(const UserConfig& u, const std::string& text) {
  if (!u.exists) {
    // A path of /home/a/.ssh/config gives /home/a/.ssh, which may not exist yet either.
    size_t slash = u.path.find_last_of("/\\");
    if (Error e = platform::makePrivateDirs(u.path.substr(0, slash))) return e;
  }
  return platform::writeFileAtomic(u.path, text, u.mode);
}

}  // namespace

Outcome sshConfigCmd(state::State& st, const std::vector<std::string>& args, bool json) {
  bool dryRun = false, remove = false;
  for (const auto& a : args) {
    if (a == "--dry-run") dryRun = true;
    else if (a == "--remove") remove = true;
    else if (!a.empty() && a[0] == '-') return {2, Error(core::format("unknown flag %s (see velmorane help)", a))};
    else return {2, Error("usage: velmorane ssh-config [--dry-run] [--remove]")};
  }
  Files f = files();
  std::string include = includeLine(f.config);
  // A mark that ~/.ssh/config was made here: --remove then takes the file
  // away again rather than leave an empty one behind.
  std::string madeMark = f.dir + "/made-ssh-config";
  auto user = readUserConfig();
  if (!user.ok()) return {1, Error::wrapping("~/.ssh/config: " + user.error().message(), {user.error()})};

  core::Json doc = core::Json::object();
  doc["ssh_config"] = user->path;
  doc["include"] = include;
  doc["config"] = f.config;
  doc["dry_run"] = dryRun;

  if (remove) {
    std::string text = withoutInclude(user->text, include);
    auto mark = platform::fileMode(madeMark);
    // Deleting takes both an empty remainder and the mark. A file with a Host added since is
    // rewritten without the line; one that held only the line but has no mark is kept, empty.
    bool drop = user->exists && text.empty() && mark.ok() && mark->has_value();
    bool change = user->exists && text != user->text;
    // Set in a dry run too, where it tells what would be removed.
    doc["removed"] = change;
    if (!dryRun) {
      if (drop) {
        if (Error e = platform::removeFile(user->path)) return {1, e};
      } else if (change) {
        if (Error e = writeUserConfig(*user, text)) return {1, e};
      }
      (void)platform::removeFile(f.config);
      (void)platform::removeFile(madeMark);
    }
    if (json) return {0, cmdkit::printJSON(doc)};
    std::string what = change ? core::format("Took the Include line out of %s", user->path)
                              : core::format("%s has no Include line of velmorane's", user->path);
    return {0, core::stdoutWriter().write(what + (dryRun ? " (dry run: nothing changed)\n" : "\n"))};
  }

  auto names = hostNames(st);
  if (!names.ok()) return {1, names.error()};
  std::string program = platform::executablePath();
  if (program.empty()) return {1, Error("can't tell where this program is, for ssh's ProxyCommand")};
  std::string text = configText(f, program, *names);
  std::string userText = withInclude(user->text, include);
  // False when the line is already there, as on a second run; ~/.ssh/config is then left alone.
  bool change = userText != user->text;
  doc["hosts"] = core::Json::array();
  for (const auto& n : *names) doc["hosts"].push_back(hostAlias(n));
  doc["text"] = text;
  doc["added_include"] = change;

  if (!dryRun) {
    // The blocks name this key as their IdentityFile, so a failure here stops the run before they
    // are written.
    auto key = ensureKeyPair(f);
    if (!key.ok()) return {1, key.error()};
    if (Error e = platform::writeFileAtomic(f.config, text, 0600)) return {1, e};
    if (change) {
      // The mark goes first: if it failed after the file was written, a later --remove would leave
      // an empty file behind.
      if (!user->exists)
        if (Error e = platform::writeFileAtomic(madeMark, "", 0600)) return {1, e};
      if (Error e = writeUserConfig(*user, userText)) return {1, e};
    }
  }
  if (json) return {0, cmdkit::printJSON(doc)};
  std::string out;
  if (dryRun) {
    out = core::format("Would write %s:\n\n%s\n", f.config, text);
    if (change) out += core::format("and add this line at the top of %s:\n%s\n", user->path, include);
  } else {
    out = core::format("Wrote %d host%s to %s\n", static_cast<int>(names->size()), names->size() == 1 ? "" : "s", f.config);
    if (change) out += core::format("Added at the top of %s: %s\n", user->path, include);
    if (!names->empty()) out += core::format("Try: ssh %s\n", hostAlias(names->front()));
  }
  return {0, core::stdoutWriter().write(out)};
}

}  // namespace ssh
