/*
 * Holds the general usage text and lays out the help for single commands. usageText() is the one
 * copy of the former: printUsage() writes it, and the man page cuts its title and notes out of it.
 * commandUsage() is put together from the command table instead, with fold() breaking each part to
 * width. The two share no data, so a changed command needs an edit in both places.
 */
#include "cli/usage.h"

#include "core/writer.h"
#include "ui/banner.h"
#include "ui/colour.h"
#include "ui/width.h"

namespace cli {

// Built on first use and handed out by reference, so callers may hold on to it while the process
// runs. Other code relies on the layout: the first blank line ends the title, the last one starts
// the notes, and the text ends with a newline.
const std::string& usageText() {
  static const std::string text =
      "velmorane - real Linux computers for you and your agents\n"
      "\n"
      "  velmorane run <name> [-- cmd]   create or wake a computer, then attach\n"
      "  velmorane instant <name> [-- cmd]  opt into lightweight execution + automatic promotion\n"
      "  velmorane instant usage          CPU allowance, balance and both billing rates\n"
      "  velmorane ls                    list your computers\n"
      "  velmorane start [name]          wake a stopped computer\n"
      "  velmorane stop [name]           stop a computer (keeps everything)\n"
      "  velmorane exec [name] -- cmd    run a command, exit with its code\n"
      "  velmorane exec -i [name] -- cmd  the same, with standard input streamed to it\n"
      "  velmorane desktop <name> [action]  view or control a graphical computer\n"
      "  velmorane agents                print the agent usage guide\n"
      "  velmorane mcp                   serve agents the tools over MCP (stdio); mcp config prints the setup\n"
      "  velmorane cp SRC DST            copy a file; remote is name:path or :path\n"
      "  velmorane cp -r SRC DST         copy a directory tree, modes and links kept\n"
      "  velmorane forward <name> PORT[:LOCALPORT]  serve a computer's web port on 127.0.0.1\n"
      "  velmorane logs [name]           computer logs\n"
      "  velmorane fork [name] <new>     copy a computer, running programs and all\n"
      "  velmorane rm <name>             delete a computer\n"
      "\n"
      "  velmorane auth login            sign in with your browser\n"
      "  velmorane auth login --device   sign in with a code (over SSH)\n"
      "  velmorane auth logout|status\n"
      "  velmorane account               your name, email and plan\n"
      "  velmorane usage                 credit left and the last 30 days\n"
      "  velmorane billing               open the web app for plan and billing\n"
      "  velmorane keys create <name>    make an API key for code (the SDK, CI)\n"
      "  velmorane keys ls|rm <id>       list or revoke API keys\n"
      "  velmorane doctor                check your setup\n"
      "  velmorane version               show the installed version\n"
      "  velmorane update                update to the latest version\n"
      "  velmorane completion bash|zsh|fish  print a shell completion script\n"
      "\n"
      "Every command takes --json. [name] defaults to the computer you used last.\n"
      "--debug (or VELMORANE_DEBUG=1; =body adds bodies) traces each request on standard error.\n"
      "run and exec take --env NAME to pass a variable from this machine, e.g. an API key.\n"
      "forward takes LOCALPORT 0 for a free port, and --open to open the first in the browser.\n"
      "run --vault hosted creates a computer awaiting hosted vault approvals.\n"
      "velmorane vault request NAME HOST AUTH METHODS PATHS [COMPUTER_ID] requests access.\n"
      "velmorane vault status [COMPUTER_ID] shows approved placeholders; vault call ID METHOD PATH uses them.\n"
      "run takes --size large (or --large) for a new 4 vCPU · 8 GB computer (default: small, 2 vCPU · 4 GB).\n"
      "A run shell reconnects when its connection drops; Enter then ~. leaves it at once, ~? lists the escapes.\n"
      "New computers always need a name; you use it to reach them later.\n";
  return text;
}

namespace {

constexpr size_t kColumns = 80;

// text folded at blanks into lines of at most kColumns: the first starts
// with lead, the others with indent blanks. A word longer than a line
// stands alone on its own, uncut.
std::string fold(const std::string& lead, const std::string& text, size_t indent) {
  // out gathers everything, while line repeats just the current row so that its width can be
  // measured without the rows before it.
  std::string out = lead, line = lead;
  bool fresh = true;  // nothing of text on this line yet
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(at, end - at);
    at = end + 1;
    // Two blanks in a row give an empty word; skipping it turns runs of blanks into one.
    if (word.empty()) continue;
    // The 1 is the blank before the word: a row of 75 columns takes a word of 4 (80) but not one
    // of 5 (81). A fresh row is never broken, which keeps an overlong word from leaving an empty
    // row ahead of it.
    if (!fresh && ui::displayWidth(line) + 1 + ui::displayWidth(word) > kColumns) {
      out += "\n" + std::string(indent, ' ');
      line = std::string(indent, ' ');
      fresh = true;
    }
    std::string piece = (fresh ? "" : " ") + word;
    out += piece;
    line += piece;
    fresh = false;
  }
  return out + "\n";
}

}  // namespace

std::string commandUsage(const Command& c) {
  // The lead is 17 columns wide, so a long synopsis continues under its own start.
  const std::string lead = "usage: velmorane ";
  std::string s = fold(lead, c.synopsis, lead.size()) + "\n" + fold("", c.summary, 0);
  // A copy, as the global flags are added for this listing only and must not end up in the
  // command's own list.
  std::vector<Flag> flags = c.flags;
  flags.insert(flags.end(), globalFlags().begin(), globalFlags().end());
  std::vector<std::string> names;
  size_t width = 0;
  for (const auto& f : flags) {
    std::string v = flagValue(f);
    names.push_back("  " + std::string(f.name) + (v.empty() ? "" : " " + v));
    // The widest name sets the help column for all rows: if that is "  --debug" (9 columns), help
    // starts after 11, and its folded lines are indented by 11 too.
    width = std::max(width, ui::displayWidth(names.back()));
  }
  s += "\n";
  for (size_t i = 0; i < flags.size(); ++i) s += fold(ui::padRight(names[i], width + 2), flags[i].help, width + 2);
  return s;
}

void printUsage() {
  const std::string& text = usageText();
  if (ui::colorful(1)) {
    ui::banner(1, true);
    // Without the first line and the blank line after it: the banner says it.
    size_t skip = text.find("\n\n") + 2;
    core::writeAll(1, std::string_view(text).substr(skip));
    return;
  }
  // Without colour the text goes out whole, title included.
  core::writeAll(1, text);
}

}  // namespace cli
