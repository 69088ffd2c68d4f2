/*
 * Takes the command line apart and hands it to one command. entry() splits off the command word,
 * --debug and --json, then run() goes through stages: help, commands that are not handed the
 * state, loading the state, commands that scan their own options, and last the common option scan
 * with the remaining commands. Results come back as an Outcome of exit code and error. entry()
 * prints that error and turns code 0 with an error into 1, which is why many branches simply
 * return 0 beside a command's error.
 */
#include "cli/dispatch.h"

#include <algorithm>
#include <optional>

#include "account/account_cmd.h"
#include "account/keys.h"
#include "account/usage.h"
#include "auth/auth_cmd.h"
#include "cmdkit/options.h"
#include "cmdkit/output.h"
#include "cli/commands.h"
#include "cli/completion.h"
#include "cli/usage.h"
#include "cli/version.h"
#include "computers/cp.h"
#include "computers/exec.h"
#include "computers/forward.h"
#include "computers/lifecycle.h"
#include "computers/ls.h"
#include "computers/run.h"
#include "core/build_config.h"
#include "core/format.h"
#include "core/json.h"
#include "core/writer.h"
#include "desktop/command.h"
#include "desktop/guide.h"
#include "desktop/parse.h"
#include "doctor/doctor.h"
#include "home/home.h"
#include "instant/instant.h"
#include "mcp/command.h"
#include "net/trace.h"
#include "ssh/ssh_cmd.h"
#include "state/state.h"
#include "ui/banner.h"
#include "ui/intro.h"
#include "update/notice.h"
#include "update/update_cmd.h"
#include "vault/vault_cmd.h"

namespace cli {

using core::Error;
using core::Outcome;
using namespace cmdkit;

std::pair<std::vector<std::string>, bool> takeJSON(const std::vector<std::string>& list) {
  return takeFlag(list, "--json");
}

// Removes each copy of flag up to the first "--" and leaves the rest alone: box --json -- ls
// --json gives box -- ls --json and true, so the command run in the computer keeps its own flag.
std::pair<std::vector<std::string>, bool> takeFlag(const std::vector<std::string>& list, std::string_view flag) {
  std::vector<std::string> out;
  bool found = false;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == "--") {
      out.insert(out.end(), list.begin() + static_cast<long>(i), list.end());
      break;
    }
    if (list[i] == flag) {
      found = true;
      continue;
    }
    out.push_back(list[i]);
  }
  return {out, found};
}

// The first "--" goes into neither half, and a second one stays in the latter. No "--" and nothing
// after it look the same to the caller: an empty second half.
std::pair<std::vector<std::string>, std::vector<std::string>> splitDashDash(const std::vector<std::string>& list) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == "--") return {{list.begin(), list.begin() + static_cast<long>(i)}, {list.begin() + static_cast<long>(i) + 1, list.end()}};
  return {list, {}};
}

// A missing word reads as "", so callers can pass on an optional name without a bounds check.
std::string arg(const std::vector<std::string>& list, size_t i) { return i < list.size() ? list[i] : ""; }

namespace {

Outcome usageError(const char* text) { return {2, Error(text)}; }

// Takes every name out of words; true when there was one.
bool takeSwitch(std::vector<std::string>& words, std::initializer_list<const char*> names) {
  size_t before = words.size();
  for (const char* n : names) words.erase(std::remove(words.begin(), words.end(), n), words.end());
  return words.size() != before;
}

// --help or -h before any "--": what follows "--" belongs to the command
// run in the computer.
bool asksHelp(const std::vector<std::string>& args) {
  auto before = splitDashDash(args).first;
  return std::find_if(before.begin(), before.end(), [](const std::string& a) { return a == "--help" || a == "-h"; }) !=
         before.end();
}

// The usage of a command of the table; none for a word that names none.
std::optional<std::string> usageOf(const std::string& command) {
  // These two have texts of their own, so they must be tested before the table, which lists them
  // too.
  if (command == "desktop") return desktop::usageText();
  if (command == "instant") return std::string(instant::helpText);
  if (const Command* c = findCommand(command)) return commandUsage(*c);
  return std::nullopt;
}

}  // namespace

Outcome run(const std::string& command, const std::vector<std::string>& args, bool json) {
  // Asking how a command is used never runs it, whatever else is given.
  if (asksHelp(args))
    if (auto text = usageOf(command)) {
      if (!json) return {0, core::stdoutWriter().write(*text)};
      core::Json j = core::Json::object();
      j["usage"] = *text;
      return {0, printJSON(j)};
    }

  // Stage 1: no state needed.
  if (command == "-h" || command == "help" || command == "--help") {
    printUsage();
    return {};
  }
  if (command == "-v" || command == "version" || command == "--version") return {0, printVersion(json)};
  if (command == "auth") {
    if (arg(args, 0) == "login" && !json) ui::banner(1, true);
    auto rest = args.size() > 1 ? std::vector<std::string>(args.begin() + 1, args.end()) : std::vector<std::string>{};
    return auth::authCmd(arg(args, 0), rest, json);
  }
  if (command == "completion") return completionCmd(args, json);
  if (command == "intro") {
    ui::intro(core::build::version);
    return {};
  }
  if (command == "doctor") return {doctor::doctor(json), {}};
  if (command == "update" || command == "--update") return {0, update::update(json)};
  if (command == "agents") {
    if (!args.empty()) return usageError("usage: velmorane agents [--json]");
    return {0, desktop::printAgentGuide(json)};
  }
  // Every call reads the state afresh: a server runs for hours beside other commands.
  if (command == "mcp") return mcp::mcpCmd(args, json);

  // Stage 2: the state.
  auto loaded = state::loadState();
  // Commands below depend on this load and stop here with code 1 when it fails; help and version,
  // handled above, still answer.
  if (!loaded.ok()) return {1, loaded.error()};
  state::State& st = loaded.value();

  // Stage 3: commands that parse their own options.
  if (command == "desktop") return desktop::desktopCmd(st, args, json);
  if (command == "instant") return instant::instantCmd(st, args, json);
  if (command == "ssh") return ssh::sshCmd(st, args, json);
  if (command == "ssh-config") return ssh::sshConfigCmd(st, args, json);

  // Stage 4: the common option scan.
  auto [before, rest] = splitDashDash(args);
  // The switches of one command each, out of the common scan's way.
  bool withInput = command == "exec" && takeSwitch(before, {"-i"});
  // The command test comes first, so -r given to another command stays in before and is reported
  // as unknown below.
  bool tree = command == "cp" && takeSwitch(before, {"-r", "-R"});
  bool openFirst = command == "forward" && takeSwitch(before, {"--open"});
  // Each scan works on what the one before left over, so positional is what remains after all
  // three; a failing scan ends the run with code 2.
  auto envScan = takeEnv(before);
  if (!envScan.ok()) return {2, envScan.error()};
  auto vaultScan = takeVault(envScan.value());
  if (!vaultScan.ok()) return {2, vaultScan.error()};
  if (runOptions().vaultPolicies && !runOptions().vaultPolicies->empty() && command != "run")
    return usageError("--vault is only supported for run on a new computer");
  auto sizeScan = takeSize(vaultScan.value());
  if (!sizeScan.ok()) return {2, sizeScan.error()};
  const std::vector<std::string>& positional = sizeScan.value();
  // Words after "--" are in rest and not looked at here, so exec box -- ls -l passes.
  for (const auto& p : positional)
    if (!p.empty() && p[0] == '-') return {2, Error(core::format("unknown flag %s (see velmorane help)", p))};

  // Stage 5: the command table.
  std::string a0 = arg(args, 0), a1 = arg(args, 1);
  if (command == "cp") {
    if (before.size() != 2) return usageError("usage: velmorane cp SRC DST (remote is name:path or :path)");
    return {0, computers::cp(st, before[0], before[1], json, tree)};
  }
  if (command == "forward") return computers::forwardCmd(st, positional, openFirst, json);
  if (command == "ls") return {0, computers::ls(st, json)};
  if (command == "rm") {
    // Exactly one word, so a missing name is refused here rather than passed on as "".
    if (args.size() != 1) return usageError("usage: velmorane rm <name>");
    return {0, computers::rm(st, a0, json)};
  }
  if (command == "run") return computers::runCmd(st, arg(positional, 0), rest, json);
  if (command == "keys") {
    auto words = args.size() > 1 ? std::vector<std::string>(args.begin() + 1, args.end()) : std::vector<std::string>{};
    return {0, account::keys(st, a0, words, json)};
  }
  if (command == "logs") return {0, computers::logs(st, a0, json)};
  if (command == "stop") return {0, computers::stopCmd(st, a0, json)};
  if (command == "exec") {
    // Empty both without "--" and with nothing after it.
    if (rest.empty()) return usageError("usage: velmorane exec [name] -- cmd");
    return computers::execCmd(st, arg(positional, 0), rest, json, withInput);
  }
  if (command == "fork") {
    // Leaving fork's name prompt is a change of mind, not a failure.
    Error e = computers::fork(st, a0, a1, json);
    // errBack keeps code 0 here, and entry() neither prints it nor raises the code.
    return {e && !core::is(e, core::errBack()) ? 1 : 0, e};
  }
  if (command == "start") return {0, computers::startCmd(st, a0, json)};
  if (command == "usage") return {0, account::usageCmd(st, json)};
  if (command == "vault") {
    // min keeps the start inside the list when vault was given no arguments.
    std::vector<std::string> rest2(args.begin() + std::min<size_t>(1, args.size()), args.end());
    return {0, vault::vaultCmdOutput(st, a0, json, rest2)};
  }
  if (command == "account") return {0, account::account(st, json)};
  if (command == "billing") return {0, account::billing(json)};
  return {2, Error(core::format("unknown command %s (see velmorane help)", core::quote(command)))};
}

int entry(int argc, char** argv) {
  if (argc < 2) {
    auto [code, shown] = home::welcome();
    if (shown) return code;
    printUsage();
    return 2;
  }
  std::string command = argv[1];
  // Only words after the command are searched, so a flag put before it would itself be read as the
  // command. --debug is handled before run(), so tracing is on by the time the command starts.
  auto [withDebug, debug] = takeFlag(std::vector<std::string>(argv + 2, argv + argc), "--debug");
  if (debug) net::trace::enable(net::trace::Level::on);
  auto [args, json] = takeJSON(withDebug);
  // Standard output carries an SSH connection: no notice, and errors as
  // one short line on standard error, whatever else was asked.
  bool stdio = ssh::stdioMode(command, args);
  if (stdio) json = false;
  // Prepared before the command and called once it has finished; under stdio it is an empty
  // function, so the call below needs no test.
  update::NoticeOp notice = stdio ? update::NoticeOp([] {}) : update::updateNotice(command, json);
  Outcome out = run(command, args, json);
  notice();
  if (out.err && !core::is(out.err, core::errBack())) {
    if (json) {
      core::Json j = core::Json::object();
      j["error"] = out.err.message();
      printJSON(j);
    } else {
      printError(out.err);
    }
    // A code the command chose itself, such as 2 for wrong usage, is kept.
    if (out.code == 0) out.code = 1;
  }
  return out.code;
}

}  // namespace cli
