/*
 * Turns the ssh command's arguments into a run of the OpenSSH client or, with --stdio, into the
 * proxy side of one. The two meet in the ProxyCommand option, which has the client start this same
 * program again in stdio mode to carry its bytes. The key pair and the computer are made ready
 * before the client takes over, so their failures are reported here and not from within its
 * connection attempt.
 */
#include "ssh/ssh_cmd.h"

#include <algorithm>

#include "cmdkit/options.h"
#include "cmdkit/output.h"
#include "computers/connection.h"
#include "computers/create.h"
#include "computers/list.h"
#include "core/format.h"
#include "core/json.h"
#include "platform/paths.h"
#include "platform/spawn.h"
#include "ssh/config_text.h"
#include "ssh/stdio.h"

namespace ssh {

using core::Error;
using core::Outcome;

namespace {

const char* sshUsage = "usage: velmorane ssh [--stdio] <name> [-- cmd]";

Error invalidName(const std::string& name) {
  return Error(core::format("%s isn't a valid name: use a-z, 0-9 and -, up to 32 characters", core::quote(name)));
}

// The computer ready for a connection: found, and woken when it is
// stopped, with the spinner. A remembered connection needs neither.
Error ready(state::State& st, const std::string& name) {
  // Whether the remembered connection still works isn't checked here; stdioCmd falls back to a
  // full lookup.
  if (computers::remembered(st, name)) return {};
  auto found = computers::find(st, name);
  if (!found.ok()) return found.error();
  if (!found->has_value()) return Error(core::format("no computer named %s", name));
  const api::Computer& c = **found;
  if (c.isInstant()) return c.instantOnly();
  if (c.Running()) return {};
  auto woken = computers::start(st, c, false);
  if (!woken.ok()) return woken.error();
  return computers::use(st, woken.value());
}

}  // namespace

bool stdioMode(const std::string& command, const std::vector<std::string>& args) {
  if (command != "ssh") return false;
  for (const auto& a : args) {
    // What follows -- is the remote command, where --stdio is just another word.
    if (a == "--") return false;
    if (a == "--stdio") return true;
  }
  return false;
}

std::vector<std::string> sshArgv(const Files& f, const std::string& program, const std::string& name,
                                 const std::vector<std::string>& words) {
  std::vector<std::string> argv = {"ssh"};
  for (const auto& [k, v] : hostOptions(f, program, name)) {
    argv.push_back("-o");
    // -o takes key and value as one argument in config-file form, so the quoting from hostOptions
    // serves here unchanged.
    argv.push_back(k + " " + v);
  }
  argv.push_back(hostAlias(name));
  if (!words.empty()) {
    argv.push_back("--");
    // ssh joins command words with plain spaces, so they are quoted into one string first: echo
    // and "a b" become echo 'a b', and the remote shell sees two words again.
    argv.push_back(cmdkit::shellJoin(words));
  }
  return argv;
}

Outcome sshCmd(state::State& st, const std::vector<std::string>& args, bool json) {
  auto dash = std::find(args.begin(), args.end(), "--");
  std::vector<std::string> before(args.begin(), dash);
  // Without a -- dash is already the end, and dash + 1 would step past it.
  std::vector<std::string> words(dash == args.end() ? dash : dash + 1, args.end());
  bool stdio = false;
  std::vector<std::string> names;
  for (const auto& a : before) {
    if (a == "--stdio") stdio = true;
    else if (!a.empty() && a[0] == '-') return {2, Error(core::format("unknown flag %s (see velmorane help)", a))};
    else names.push_back(a);
  }
  // Stdio mode needs its name spelled out and takes no command; otherwise a missing name falls
  // back to st.Last.
  if (names.size() > 1 || (stdio && (names.empty() || !words.empty()))) return {2, Error(sshUsage)};
  std::string name = names.empty() ? st.Last : names[0];
  if (name.empty()) return {2, Error(sshUsage)};
  if (stdio) return stdioCmd(st, name);
  if (!cmdkit::nameRule(name)) return {2, invalidName(name)};

  std::string program = platform::executablePath();
  if (program.empty()) return {1, Error("can't tell where this program is, for ssh's ProxyCommand")};
  Files f = files();
  auto key = ensureKeyPair(f);
  if (!key.ok()) return {1, key.error()};
  std::vector<std::string> argv = sshArgv(f, program, name, words);
  // Printing the command wakes no computer, though the key pair has been made by now.
  if (json) {
    core::Json j = core::Json::object();
    j["command"] = core::Json::array();
    for (const auto& a : argv) j["command"].push_back(a);
    return {0, cmdkit::printJSON(j)};
  }
  if (Error e = ready(st, name)) return {1, e};
  auto ran = platform::handOver(argv);
  if (!ran.ok()) {
    if (core::is(ran.error(), platform::errNoProgram()))
      return {1, Error("ssh isn't installed: install OpenSSH's client (Debian: sudo apt-get install openssh-client)")};
    return {1, ran.error()};
  }
  return {*ran, {}};
}

}  // namespace ssh
