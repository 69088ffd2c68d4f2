/*
 * Holds the command table as static data, with small lookups over it. commands() builds the table
 * once and hands out a reference; findCommand() returns pointers into it, and valueFlags() gathers
 * names from it. The completion code turns the order of a row's slots into word positions and
 * reads each flag's value string to decide what to offer, so the spelling of those strings is part
 * of the contract. The table is const once built, so references and pointers into it can be kept
 * while the program runs.
 */
#include "cli/commands.h"

#include <algorithm>

namespace cli {

namespace {

const Slot computer{.computers = true};
// Both kinds at once: completion offers local files and, with a colon after them, computer names,
// as cp's two arguments need.
const Slot path{.computers = true, .files = true};

// "$ENV" is a marker compared as text: flagValue() shows it as NAME, and the scripts complete
// exported variable names for it.
const Flag env{"--env", "$ENV", "pass this machine's variable NAME into the computer"};
// Blanks part the fixed words. They must stay free of capitals, since completion takes a value
// with a capital for a placeholder: "small large" is offered as two words, DIR is not offered.
const Flag size{"--size", "small large", "small (2 vCPU, 4 GB, the default) or large (4 vCPU, 8 GB)"};

}  // namespace

const std::vector<Command>& commands() {
  // A slot's index is its position after the command word, counted from 0: for desktop, slot 0 is
  // the computer and slot 1 the action. Words past the last slot have nothing to complete, such as
  // fork's new name. One slot may mix kinds, as instant's does with computer names and the word
  // usage.
  static const std::vector<Command> table = {
      {"run", "run <name> [--size small|large] [--env NAME] [--vault hosted] [-- cmd]",
       "create or wake a computer, then attach its shell (or run cmd in it)", {computer},
       {size, {"--large", "", "the same as --size large"}, {"--small", "", "the same as --size small"}, env,
        {"--vault", "hosted", "create a computer that reaches outside APIs only through the hosted vault"}}},
      {"instant", "instant <name>|usage [--size small|large] [--accept-billing] [--cwd DIR] [--timeout MS] [--env NAME] [-- cmd]",
       "run commands in Instant mode, with automatic promotion; usage shows the CPU allowance and both rates",
       {{.computers = true, .words = "usage"}},
       {size, {"--accept-billing", "", "accept Instant's rates without the prompt"},
        {"--cwd", "DIR", "directory of the command (default /workspace)"},
        {"--timeout", "MS", "longest run of one command in milliseconds"}, env, {"--help", "", "explain Instant mode"}}},
      {"ls", "ls", "list your computers", {}, {}},
      {"start", "start [name]", "wake a stopped computer", {computer}, {}},
      {"stop", "stop [name]", "stop a computer (keeps everything)", {computer}, {}},
      {"exec", "exec [name] [-i] [--env NAME] -- cmd", "run a command, exit with its code", {computer},
       {{"-i", "", "stream this machine's standard input to the command"}, env}},
      {"desktop", "desktop <name> [action [arguments]]",
       "view or control a graphical computer: open, url, start [W H], stop, screenshot FILE, click X Y [button], "
       "move X Y, type TEXT, press KEYS, scroll N, launch browser|files|terminal",
       {computer, {.words = "open url start stop screenshot click move type press scroll launch"}}, {}},
      {"agents", "agents", "print the agent usage guide", {}, {}},
      {"mcp", "mcp [config]",
       "serve computers, commands, files and the desktop as tools to AI agents over the Model Context Protocol "
       "(stdio); config prints the snippet for an agent host",
       {{.words = "config"}}, {}},
      {"cp", "cp [-r] SRC DST", "copy a file (with -r a directory tree); remote is name:path or :path", {path, path},
       {{"-r", "", "copy a directory and everything in it"}}},
      {"forward", "forward <name> PORT[:LOCALPORT]... [--open]",
       "serve a computer's web port on this machine (127.0.0.1) until Ctrl-C", {computer},
       {{"--open", "", "open the first forwarded port in the browser"}}},
      {"ssh", "ssh [--stdio] <name> [-- cmd]",
       "SSH into a computer with your ssh (or run cmd through it); nothing listens inside. "
       "--stdio carries one connection on standard input and output, as ssh's ProxyCommand",
       {computer}, {{"--stdio", "", "be ssh's ProxyCommand: standard input and output carry the connection"}}},
      {"ssh-config", "ssh-config [--dry-run] [--remove]",
       "make ssh NAME.velmorane, scp, rsync -e ssh and editors' remote SSH work: a Host block per computer, "
       "included from ~/.ssh/config",
       {}, {{"--dry-run", "", "show what would be written, change nothing"},
            {"--remove", "", "take the Include line out of ~/.ssh/config again"}}},
      {"logs", "logs [name]", "computer logs", {computer}, {}},
      {"fork", "fork [name] <new>", "copy a computer, running programs and all", {computer}, {}},
      {"rm", "rm <name>", "delete a computer", {computer}, {}},
      {"auth", "auth login [--device]|logout|status", "sign in with your browser (or a code, over SSH), sign out, or show who is signed in",
       {{.words = "login logout status"}}, {{"--device", "", "sign in with a code instead of the browser"}}},
      {"account", "account", "your name, email and plan", {}, {}},
      {"usage", "usage", "credit left and the last 30 days", {}, {}},
      {"billing", "billing", "open the web app for plan and billing", {}, {}},
      {"keys", "keys [create <name>|ls|rm <id>]", "make, list or revoke API keys for code (the SDK, CI)",
       {{.words = "create ls rm"}}, {}},
      {"vault", "vault request|status|call|policies|audit [arguments]",
       "request access to an outside API through the hosted vault, see what is approved, call it, list policies and the audit log",
       {{.words = "request status call policies audit"}}, {}},
      {"doctor", "doctor", "check your setup", {}, {}},
      {"version", "version", "show the installed version (with --json also the commit and platform)", {}, {}},
      {"update", "update", "update to the latest version", {}, {}},
      {"completion", "completion bash|zsh|fish", "print a shell completion script", {{.words = "bash zsh fish"}}, {}},
      {"intro", "intro", "play the short intro shown after installation", {}, {}},
      {"help", "help", "show the usage text", {}, {}},
  };
  return table;
}

// Exact match only, so aliases the dispatcher knows, such as -h or --version, give null.
const Command* findCommand(const std::string& name) {
  for (const auto& c : commands())
    if (name == c.name) return &c;
  return nullptr;
}

std::string flagValue(const Flag& f) {
  std::string v = f.value;
  if (v == "$ENV") return "NAME";
  // Turns "small large" into "small|large"; a single word, a placeholder or "" has no blank and
  // passes unchanged.
  std::replace(v.begin(), v.end(), ' ', '|');
  return v;
}

const std::vector<Flag>& globalFlags() {
  static const std::vector<Flag> flags = {
      {"--json", "", "print the result as one JSON document, for scripts and agents"},
      {"--debug", "", "trace every request to the service on standard error, secrets hidden (as VELMORANE_DEBUG=1)"}};
  return flags;
}

// Only names are kept, in table order and without repeats: --size stands under run and instant but
// is listed once. The scripts skip the word after such a flag whatever the command, so a name
// should not take a value in one row and none in another.
std::vector<std::string> valueFlags() {
  std::vector<std::string> out;
  for (const auto& c : commands())
    for (const auto& f : c.flags)
      if (*f.value && std::find(out.begin(), out.end(), f.name) == out.end()) out.push_back(f.name);
  return out;
}

}  // namespace cli
