// What installation puts in place, checked by the programs that read it: the
// completion scripts by bash, zsh and fish (completing from a state file, with
// no service running), and the manual by man.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.h"

namespace {

using e2e::runProgram;
using e2e::velmorane;
using testing::Contains;
using testing::Not;

// A user's environment: velmorane on PATH, a state file naming three
// computers (two remembered connections and the last one used), an exported
// variable for --env.
e2e::Env userEnv() {
  e2e::Env env = e2e::baseEnv();
  std::string bin = e2e::tempDir("bin");
  EXPECT_EQ(symlink(VELMORANE_BIN, (bin + "/velmorane").c_str()), 0);
  env["PATH"] = bin + ":" + env["PATH"];
  std::string config = env["VELMORANE_CONFIG_DIR"];
  EXPECT_EQ(system(("mkdir -p '" + config + "'").c_str()), 0);
  std::ofstream(config + "/state.json")
      << R"({"last":"gamma","known":{"alpha":{"id":"i1","token":"t1"},"beta":{"id":"i2","token":"t2"}}})";
  env["VELMO_TEST_VARIABLE"] = "1";
  return env;
}

std::string write(const std::string& dir, const std::string& name, const std::string& text) {
  std::ofstream(dir + "/" + name) << text;
  return dir + "/" + name;
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// A command line ending in the word being completed ("" for a new word), what
// the candidates must include and what they must not.
struct Case {
  std::vector<std::string> line;
  std::vector<std::string> has, hasNot;
};
const Case cases[] = {
    {{""}, {"run", "instant", "vault", "completion", "keys"}, {}},
    {{"ru"}, {"run"}, {"ls"}},
    {{"run", ""}, {"alpha", "beta", "gamma"}, {"run"}},
    {{"run", "--size", ""}, {"small", "large"}, {"alpha"}},
    {{"run", "--size", "large", ""}, {"alpha"}, {"small"}},
    {{"run", "--"}, {"--size", "--env", "--vault", "--large", "--json"}, {}},
    {{"run", "--env", "VELMO_TEST_"}, {"VELMO_TEST_VARIABLE"}, {}},
    {{"auth", ""}, {"login", "logout", "status"}, {"alpha"}},
    {{"auth", "login", "--"}, {"--device"}, {}},
    {{"desktop", ""}, {"alpha"}, {"click"}},
    {{"desktop", "alpha", ""}, {"open", "screenshot", "click", "press", "launch"}, {"alpha"}},
    {{"instant", ""}, {"usage", "beta"}, {}},
    {{"instant", "--"}, {"--accept-billing", "--timeout"}, {}},
    {{"keys", ""}, {"create", "ls", "rm"}, {}},
    {{"vault", ""}, {"request", "status", "call", "policies", "audit"}, {}},
    {{"completion", ""}, {"bash", "zsh", "fish"}, {}},
    {{"exec", "alpha", "--", ""}, {}, {"alpha", "run"}},
    {{"cp", "al"}, {"alpha:"}, {}},
    {{"cp", "notes"}, {"notes.txt"}, {}},
    {{"cp", "alpha:/tmp/x", "no"}, {"notes.txt"}, {"alpha:"}},
    {{"cp", ":x", "al"}, {"alpha:"}, {}},
    {{"ls", ""}, {}, {"alpha"}},
};

// One line of candidates per case, from a script the shell runs in dir.
void expectCases(const std::string& shell, const std::string& out) {
  std::istringstream in(out);
  std::string line;
  for (const auto& c : cases) {
    ASSERT_TRUE(std::getline(in, line)) << shell << ": output ends early:\n" << out;
    auto got = words(line);
    std::string what = shell + ": velmorane";
    for (const auto& w : c.line) what += " " + (w.empty() ? "''" : w);
    for (const auto& w : c.has) EXPECT_THAT(got, Contains(w)) << what;
    for (const auto& w : c.hasNot) EXPECT_THAT(got, Not(Contains(w))) << what;
  }
}

std::string shellWords(const Case& c) {
  std::string s = "velmorane";
  for (const auto& w : c.line) s += " '" + w + "'";
  return s;
}

TEST(Install, BashCompletesCommandsFlagsAndNamesFromTheStateFile) {
  auto env = userEnv();
  std::string dir = e2e::tempDir("bash-complete");
  write(dir, "notes.txt", "");
  std::string script = write(dir, "velmorane.bash", velmorane({"completion", "bash"}, env).out);
  std::string test = "cd '" + dir + "' && source '" + script + "' && complete -p velmorane >&2 &&\n"
                     // The line broken into words as bash does it: a colon is a word of its own.
                     "c() {\n"
                     "  COMP_LINE=\"$*\" COMP_POINT=${#COMP_LINE} COMP_WORDS=() COMPREPLY=(); local a\n"
                     "  for a; do\n"
                     "    [[ -z $a ]] && COMP_WORDS+=('')\n"
                     "    while [[ -n $a ]]; do\n"
                     "      if [[ $a == :* ]]; then COMP_WORDS+=(:) a=${a#:}; else COMP_WORDS+=(\"${a%%:*}\") a=${a#\"${a%%:*}\"}; fi\n"
                     "    done\n"
                     "  done\n"
                     "  COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _velmorane; echo \"${COMPREPLY[*]} .\"\n"
                     "}\n";
  for (const auto& c : cases) test += "c " + shellWords(c) + "\n";
  auto r = runProgram({"/bin/bash", "--norc", "-c", test}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "complete -F _velmorane velmorane\n");
  expectCases("bash", r.out);
}

// Bash itself at a terminal, where it breaks words at colons and decides
// about the blank after a completion: NAME: is followed by the path with no
// blank, and the word after a name:path completes as a local file.
TEST(Install, BashAtATerminalCompletesNameColonAndGoesOnAfterIt) {
  auto env = userEnv();
  env["TERM"] = "dumb";
  env["INPUTRC"] = "/dev/null";
  std::string dir = e2e::tempDir("bash-tty");
  write(dir, "notes.txt", "");
  std::string script = write(e2e::tempDir("bash-script"), "velmorane.bash", velmorane({"completion", "bash"}, env).out);
  e2e::Pty bash(e2e::Pty::Program{"/bin/bash"}, {"--norc", "--noprofile", "-i"}, env);
  bash.send("cd '" + dir + "' && source '" + script + "' && PS1='$ ' && echo ready-$((6*7))\n");
  ASSERT_TRUE(bash.waitFor("ready-42")) << bash.output();
  // Typed: the name's start, Tab, a path, a local file's start, Tab; then
  // "echo " put before it all shows the line as completed.
  bash.send("velmorane cp al\t");
  bash.send("/tmp/x no\t");
  bash.send("\x01" "echo \n");  // Ctrl-A: to the start of the line
  EXPECT_TRUE(bash.waitFor("\nvelmorane cp alpha:/tmp/x notes.txt\r\n")) << bash.output();
  bash.send("exit\n");
  bash.wait();
}

TEST(Install, ZshLoadsTheCompletionWithCompinitAndCompletes) {
  auto env = userEnv();
  std::string dir = e2e::tempDir("zsh-complete");
  write(dir, "notes.txt", "");
  env["ZDOTDIR"] = dir;
  std::string fpath = e2e::tempDir("zsh-fpath");
  write(fpath, "_velmorane", velmorane({"completion", "zsh"}, env).out);
  // compinit finds it on $fpath, as an installed _velmorane is found.
  auto loaded = runProgram({"/usr/bin/zsh", "-c",
                            "fpath=('" + fpath + "' $fpath); autoload -Uz compinit; compinit -u -d '" + dir +
                                "/dump'; print -r -- $_comps[velmorane]"},
                           env);
  EXPECT_EQ(loaded.out, "_velmorane\n") << loaded.err;
  // Sourced after compinit, then called with zsh's completion builtins
  // replaced by ones that print the candidates.
  std::string test = "cd '" + dir + "'; autoload -Uz compinit; compinit -u -d '" + dir + "/dump'\n"
                     "source '" + fpath + "/_velmorane' || exit 1\n"
                     "[[ $_comps[velmorane] == _velmorane ]] || exit 1\n"
                     "typeset -ga got\n"
                     "add() { local a; for a; do [[ $a == ${PREFIX}* ]] && got+=($a); done }\n"
                     "compadd() { while (( $# )) && [[ $1 == -* ]]; do [[ $1 == -- ]] && { shift; break }; [[ $1 == -S ]] && shift; shift; done; add \"$@\" }\n"
                     "_describe() { local -a list=(${(P)2}); add ${list%%:*} }\n"
                     "_files() { add *(N) }\n"
                     "_message() { }\n"
                     "c() { got=(); words=(\"$@\"); CURRENT=$#; PREFIX=${@[-1]}; _velmorane; print -r -- \"$got .\" }\n";
  for (const auto& c : cases) test += "c " + shellWords(c) + "\n";
  auto r = runProgram({"/usr/bin/zsh", "-f", "-c", test}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  expectCases("zsh", r.out);
}

TEST(Install, FishCompletesFromTheScript) {
  auto env = userEnv();
  std::string dir = e2e::tempDir("fish-complete");
  write(dir, "notes.txt", "");
  env["XDG_CONFIG_HOME"] = dir;  // no user configuration of fish's own
  std::string script = write(dir, "velmorane.fish", velmorane({"completion", "fish"}, env).out);
  std::string test = "cd '" + dir + "'; source '" + script + "' || exit 1\n"
                     "function c; echo (complete -C \"$argv\" | string replace -r '\\t.*' '') .; end\n";
  for (const auto& c : cases) {
    // complete -C takes the line as typed: the last word is what is being completed.
    std::string typed = "velmorane";
    for (const auto& w : c.line) typed += " " + w;
    test += "c '" + typed + "'\n";
  }
  auto r = runProgram({"/usr/bin/fish", "--no-config", "-c", test}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  expectCases("fish", r.out);
}

TEST(Install, TheManualRendersWithoutWarningsAndNamesEveryCommand) {
  std::string page = std::string(VELMORANE_BUILD_DIR) + "/share/velmorane.1.gz";
  auto env = e2e::baseEnv();
  env["MANWIDTH"] = "100";
  auto r = runProgram({"/usr/bin/man", "--warnings", "-l", page}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const char* text : {"velmorane run <name>", "velmorane completion bash|zsh|fish", "--size small|large", "--json",
                           "VELMORANE_CONFIG_DIR", "EXIT STATUS"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text << " in:\n" << r.out;

  // On a terminal of 80 columns every line fits.
  env["MANWIDTH"] = "80";
  r = runProgram({"/usr/bin/man", "-l", page}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  std::istringstream in(r.out);
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    // Columns: one for each character here, so the bytes that start one.
    auto columns = std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; });
    EXPECT_LE(columns, 80) << line;
  }
  EXPECT_GT(lines, 50);
}

}  // namespace
