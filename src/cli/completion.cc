/*
 * Generates completion scripts for bash, zsh and fish from the command table, and answers the
 * names query those scripts send back. The bash and zsh scripts share a plan: complete a flag's
 * value if the previous word asks for one, then flags, then the positional slot, with case arms
 * from flagValueArms() and slotArms(). The fish script is mostly a list of complete lines, guarded
 * by conditions. At completion time a script runs the program with "completion names", and
 * completionCmd() prints the computers remembered in the state file.
 */
#include "cli/completion.h"

#include <set>

#include "cli/commands.h"
#include "cmdkit/output.h"
#include "core/format.h"
#include "core/json.h"
#include "core/writer.h"
#include "state/state.h"

namespace cli {

namespace {

std::string join(const std::vector<std::string>& words, const char* sep = " ") {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : sep) + w;
  return out;
}

// The bash script pastes this between single quotes without sq(), so a command name must hold
// neither a quote nor a blank.
std::string commandWords() {
  std::vector<std::string> w;
  for (const auto& c : commands()) w.push_back(c.name);
  return join(w);
}

std::string flagWords(const Command& c) {
  std::vector<std::string> w;
  for (const auto& f : c.flags) w.push_back(f.name);
  for (const auto& f : globalFlags()) w.push_back(f.name);
  return join(w);
}

bool isEnv(const Flag& f) { return std::string(f.value) == "$ENV"; }
// A value of fixed words, as opposed to a placeholder such as DIR.
bool hasWords(const Flag& f) {
  // "small large" and "hosted" count as words; DIR and MS hold capitals and do not, nor does an
  // empty value.
  std::string v = f.value;
  return !v.empty() && v != "$ENV" && v.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos;
}

// Single quotes for a shell word; the table holds no quote, but be safe.
std::string sq(const std::string& s) {
  std::string out = "'";
  // A quote ends the string, adds an escaped quote and opens it again: machine's becomes
  // 'machine'\''s'.
  for (char ch : s) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return out + "'";
}

// The case arms of a script's "command previous-word" switch: what each
// value-taking flag completes to, in the shell's own words.
std::string flagValueArms(const char* env, const char* wordsFmt, const char* free) {
  std::string s;
  for (const auto& c : commands())
    for (const auto& f : c.flags) {
      if (!*f.value) continue;
      // Command and flag form one quoted pattern, such as 'run --size', matched against "$cmd
      // $prev". env and free are appended as they stand; only wordsFmt goes through format and
      // needs its one %s.
      s += core::format("    %s) ", sq(std::string(c.name) + " " + f.name));
      if (isEnv(f)) s += env;
      else if (hasWords(f)) s += core::format(wordsFmt, std::string(f.value));
      else s += free;
    }
  return s;
}

// The case arms of the "command position" switch: what each positional word is.
std::string slotArms(const char* fmt) {
  std::string s;
  for (const auto& c : commands())
    for (size_t i = 0; i < c.slots.size(); ++i) {
      const Slot& slot = c.slots[i];
      // fmt must take, in this order, the quoted pattern, two switches of 0 or 1 and the quoted
      // words. With bash's format desktop yields 'desktop 0') names=1 files=0 fixed='' and then
      // 'desktop 1') names=0 files=0 with the action words.
      s += core::format(fmt, sq(core::format("%s %d", c.name, static_cast<int>(i))), slot.computers ? 1 : 0, slot.files ? 1 : 0, sq(slot.words));
    }
  return s;
}

std::string bash() {
  // For the line "velmorane cp box:/tmp" bash hands over box, : and /tmp apart. No blank stands
  // between them, so gap stays 0 and the loop joins them again: words[2] is box:/tmp and cword
  // ends at 2, as the later index arithmetic expects.
  std::string s =
      "# bash completion for velmorane: source it, or put it in\n"
      "# /usr/share/bash-completion/completions/velmorane\n"
      "_velmorane() {\n"
      "  # bash breaks box:/tmp into box, : and /tmp (\":\" is in COMP_WORDBREAKS):\n"
      "  # words holds the words as typed, told apart by the blanks of the line.\n"
      "  local words=() cword=-1 i w at=0 gap line=${COMP_LINE-}\n"
      "  for ((i = 0; i <= COMP_CWORD; i++)); do\n"
      "    w=${COMP_WORDS[i]} gap=1\n"
      "    if [[ -n $line ]]; then\n"
      "      gap=0\n"
      "      while [[ ${line:at:1} == [[:space:]] ]]; do ((at++)); gap=1; done\n"
      "      [[ ${line:at:${#w}} == \"$w\" ]] && ((at += ${#w}))\n"
      "    fi\n"
      "    if ((cword >= 0 && !gap)) && [[ $w == :* || ${words[cword]} == *: ]]; then\n"
      "      words[cword]+=$w\n"
      "    else\n"
      "      words+=(\"$w\"); ((cword++))\n"
      "    fi\n"
      "  done\n"
      "  local cur=${words[cword]} prev=${words[cword-1]} cmd=${words[1]} n=0\n"
      "  COMPREPLY=()\n"
      "  if ((cword == 1)); then\n"
      "    COMPREPLY=($(compgen -W '" + commandWords() + " --help --version' -- \"$cur\")); return\n"
      "  fi\n"
      "  for ((i = 2; i < cword; i++)); do\n"
      "    [[ ${words[i]} == -- ]] && return  # the rest is the command run in the computer\n"
      "  done\n"
      "  case \"$cmd $prev\" in\n";
  s += flagValueArms("COMPREPLY=($(compgen -e -- \"$cur\")); return ;;\n",
                     "COMPREPLY=($(compgen -W '%s' -- \"$cur\")); return ;;\n", "return ;;\n");
  s += "  esac\n"
       "  case \"$cmd\" in\n";
  for (const auto& c : commands())
    s += core::format("    %s) [[ $cur == -* ]] && { COMPREPLY=($(compgen -W %s -- \"$cur\")); return; } ;;\n", c.name,
                      sq(flagWords(c)));
  // n counts the positional words before the cursor, from index 2 because 0 is the program and 1
  // the command. In "velmorane run --size small bo" the --size arm steps over small, so n is 0 and
  // 'run 0' matches. The flag names are joined with | to form one case pattern.
  s += "  esac\n"
       "  for ((i = 2; i < cword; i++)); do\n"
       "    w=${words[i]}\n"
       "    case $w in\n"
       "      " + join(valueFlags(), "|") + ") ((i++)) ;;\n"
       "      -*) ;;\n"
       "      *) ((n++)) ;;\n"
       "    esac\n"
       "  done\n"
       "  local names=\"\" fixed=\"\" files=\"\"\n"
       "  case \"$cmd $n\" in\n";
  s += slotArms("    %s) names=%d files=%d fixed=%s ;;\n");
  // Names are asked of the program anew when a slot wants them, and sed adds the colon for cp. A
  // word like box:/tm returns early with nothing, while C:/x goes on to local files because the
  // part before its colon is one letter long.
  s += "    *) return ;;\n"
       "  esac\n"
       "  # A path in the computer (name:path, not a drive letter, no slash before\n"
       "  # the colon): nothing here knows its files.\n"
       "  local name=${cur%%:*}\n"
       "  ((files)) && [[ $cur == *:* && ${#name} != 1 && $name != *[/\\\\]* ]] && return 0\n"
       "  COMPREPLY=($(compgen -W \"$fixed\" -- \"$cur\"))\n"
       "  if ((names)); then\n"
       "    local suffix=\"\"; ((files)) && suffix=:\n"
       "    COMPREPLY+=($(compgen -W \"$(\"${COMP_WORDS[0]}\" completion names 2>/dev/null | sed \"s/\\$/$suffix/\")\" -- \"$cur\"))\n"
       "  fi\n"
       "  ((files)) && COMPREPLY+=($(compgen -f -- \"$cur\"))\n"
       "  # name: is half a word: the path goes on right after the colon.\n"
       "  if ((${#COMPREPLY[@]} == 1)) && [[ $COMPREPLY == *: ]]; then compopt -o nospace 2>/dev/null; fi\n"
       "  # bash replaces only what follows the last colon of the word.\n"
       "  if [[ $cur == *:* && $COMP_WORDBREAKS == *:* ]]; then\n"
       "    local head=${cur%\"${cur##*:}\"}\n"
       "    COMPREPLY=(\"${COMPREPLY[@]#\"$head\"}\")\n"
       "  fi\n"
       "  return 0\n"
       "}\n"
       "complete -F _velmorane velmorane\n";
  return s;
}

std::string zsh() {
  // zsh arrays count from 1, so words[2] is the command and the scans start at 3, one higher than
  // in bash.
  std::string s =
      "#compdef velmorane\n"
      "# zsh completion for velmorane: put it in a directory of $fpath as _velmorane,\n"
      "# or source it after compinit.\n"
      "_velmorane() {\n"
      "  local cmd=${words[2]} cur=${words[CURRENT]} prev=${words[CURRENT-1]} i n=0 w\n"
      "  local -a names\n"
      "  if (( CURRENT == 2 )); then\n"
      "    local -a cmds=(\n";
  for (const auto& c : commands()) {
    // _describe splits each entry at its first colon, so a summary may hold colons but a command
    // name may not.
    std::string line = std::string(c.name) + ":" + c.summary;
    s += "      " + sq(line) + "\n";
  }
  s += "    )\n"
       "    _describe command cmds; return\n"
       "  fi\n"
       "  for (( i = 3; i < CURRENT; i++ )); do\n"
       "    [[ ${words[i]} == -- ]] && return 1  # the rest is the command run in the computer\n"
       "  done\n"
       "  case \"$cmd $prev\" in\n";
  s += flagValueArms("compadd -- ${(k)parameters[(R)*export*]}; return ;;\n", "compadd -- %s; return ;;\n",
                     "_message -e value; return ;;\n");
  s += "  esac\n"
       "  if [[ $cur == -* ]]; then\n"
       "    case \"$cmd\" in\n";
  for (const auto& c : commands()) s += core::format("      %s) compadd -- %s ;;\n", c.name, flagWords(c));
  s += "    esac\n"
       "    return\n"
       "  fi\n"
       "  for (( i = 3; i < CURRENT; i++ )); do\n"
       "    w=${words[i]}\n"
       "    case $w in\n"
       "      " + join(valueFlags(), "|") + ") (( i++ )) ;;\n"
       "      -*) ;;\n"
       "      *) (( n++ )) ;;\n"
       "    esac\n"
       "  done\n"
       "  local has_names=0 has_files=0 fixed=\"\"\n"
       "  case \"$cmd $n\" in\n";
  s += slotArms("    %s) has_names=%d has_files=%d fixed=%s ;;\n");
  // ${=fixed} asks for the word splitting zsh does not do by itself, and (f) splits the names at
  // line ends. The empty -S suffix lets a path follow the colon directly. Autoloaded from $fpath,
  // the file runs as _velmorane and calls the function it has just defined; sourced, it registers
  // that function with compdef.
  s += "    *) return 1 ;;\n"
       "  esac\n"
       "  [[ -n $fixed ]] && compadd -- ${=fixed}\n"
       "  if (( has_names )); then\n"
       "    names=(${(f)\"$(${words[1]} completion names 2>/dev/null)\"})\n"
       "    if (( has_files )); then compadd -S '' -- ${^names}:; else compadd -- $names; fi\n"
       "  fi\n"
       "  (( has_files )) && _files\n"
       "  return 0\n"
       "}\n"
       "if [[ ${funcstack[1]} == _velmorane ]]; then\n"
       "  _velmorane \"$@\"\n"
       "else\n"
       "  compdef _velmorane velmorane\n"
       "fi\n";
  return s;
}

std::string fish() {
  // __velmorane_at sees only the words before the one being typed, so $seen equals the index of
  // the slot to complete. The closing -f turns file completion off for the program; slots that
  // want files switch it back on with -F.
  std::string s =
      "# fish completion for velmorane: source it, or put it in\n"
      "# ~/.config/fish/completions/velmorane.fish\n"
      "# True when the word being completed is positional word N of command CMD.\n"
      "function __velmorane_at --argument-names cmd n\n"
      "    set -l words (commandline -opc)\n"
      "    test (count $words) -ge 2; and test \"$words[2]\" = $cmd; or return 1\n"
      "    set -l i 3\n"
      "    set -l seen 0\n"
      "    while test $i -le (count $words)\n"
      "        switch $words[$i]\n"
      "            case --\n"
      "                return 1\n"
      "            case " + join(valueFlags()) + "\n"
      "                set i (math $i + 1)\n"
      "            case '-*'\n"
      "            case '*'\n"
      "                set seen (math $seen + 1)\n"
      "        end\n"
      "        set i (math $i + 1)\n"
      "    end\n"
      "    test $seen -eq $n\n"
      "end\n"
      "function __velmorane_names\n"
      "    set -l words (commandline -opc)\n"
      "    $words[1] completion names 2>/dev/null\n"
      "end\n"
      "complete -c velmorane -f\n";
  for (const auto& c : commands())
    s += core::format("complete -c velmorane -n __fish_use_subcommand -a %s -d %s\n", c.name, sq(c.summary));
  // -l wants the name without its dashes, so + 2 steps over "--".
  for (const auto& f : globalFlags()) s += core::format("complete -c velmorane -l %s -d %s\n", f.name + 2, sq(f.help));
  for (const auto& c : commands()) {
    std::string cond = sq(core::format("__fish_seen_subcommand_from %s", c.name));
    for (const auto& f : c.flags) {
      s += core::format("complete -c velmorane -n %s -l %s -d %s", cond, f.name + 2, sq(f.help));
      // -x demands a value and keeps files out; a placeholder such as DIR gets only that, with
      // nothing to offer.
      if (isEnv(f)) s += " -x -a '(set -nx)'";
      else if (hasWords(f)) s += core::format(" -x -a %s", sq(f.value));
      else if (*f.value) s += " -x";
      s += "\n";
    }
    for (size_t i = 0; i < c.slots.size(); ++i) {
      const Slot& slot = c.slots[i];
      std::string at = sq(core::format("__velmorane_at %s %d", c.name, i));
      // Not an else branch: instant's slot has both fixed words and names, and gets two lines.
      if (*slot.words) s += core::format("complete -c velmorane -n %s -a %s\n", at, sq(slot.words));
      if (slot.computers && slot.files)
        s += core::format("complete -c velmorane -n %s -F -a '(__velmorane_names | string replace -r \\$ :)'\n", at);
      else if (slot.computers)
        s += core::format("complete -c velmorane -n %s -a '(__velmorane_names)'\n", at);
    }
  }
  return s;
}

}  // namespace

std::string completionScript(const std::string& shell) {
  if (shell == "bash") return bash();
  if (shell == "zsh") return zsh();
  if (shell == "fish") return fish();
  return "";
}

core::Outcome completionCmd(const std::vector<std::string>& args, bool json) {
  // No argument, or more than one, leaves what empty, which ends in the usage error below with
  // code 2.
  std::string what = args.size() == 1 ? args[0] : "";
  if (what == "names") {
    // A state file that can't be read completes nothing rather than failing.
    auto loaded = state::loadState();
    // The set sorts the names and drops the repeat when Last is also in Known.
    std::set<std::string> names;
    if (loaded.ok()) {
      if (loaded.value().Known)
        for (const auto& [name, known] : *loaded.value().Known) names.insert(name);
      if (!loaded.value().Last.empty()) names.insert(loaded.value().Last);
    }
    if (json) return {0, cmdkit::printJSON(core::Json{{"names", names}})};
    std::string out;
    // One name per line is what the scripts split on; with no names the output is empty and the
    // call still succeeds.
    for (const auto& n : names) out += n + "\n";
    core::writeAll(1, out);
    return {};
  }
  std::string script = completionScript(what);
  if (script.empty()) return {2, core::Error("usage: velmorane completion bash|zsh|fish")};
  if (json) return {0, cmdkit::printJSON(core::Json{{"shell", what}, {"script", script}})};
  core::writeAll(1, script);
  return {};
}

}  // namespace cli
