/*
 * Writes a bash script that runs the program, then starts it in a detached tmux session on a
 * private socket. From then on the object keeps only its folder and socket path: input, resizing
 * and captures are each a separate tmux command sent through one helper, which throws if tmux
 * fails. The waits poll those captures, and the exit code is read back from text the script
 * prints.
 */
#include "pane.h"

#include <cstdlib>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

namespace e2e {

namespace {

// Single quotes stop bash from expanding anything inside; an embedded quote closes the string,
// adds an escaped quote and reopens it, so it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

Pane::Pane(const std::string& wine, const std::string& program, const std::vector<std::string>& args, const Env& env,
           int cols, int rows)
    : dir_(tempDir("pane")), socket_(dir_ + "/tmux") {
  std::string script = dir_ + "/run.sh";
  {
    std::ofstream out(script);
    out << "#!/bin/bash\n";
    for (const auto& [k, v] : env) out << "export " << k << "=" << quoted(v) << "\n";
    out << quoted(wine) << " " << quoted(program);
    for (const auto& a : args) out << " " << quoted(a);
    // $? must be read straight after the program, before another command replaces it. The final
    // sleep keeps the session alive so its output can still be captured.
    out << "\necho \"[exit $?]\"\n"
        << "echo \"[mode $(stty -a | tr ' ' '\\n' | grep -xE -- '-?(icanon|echo)' | tr '\\n' ' ')]\"\n"
        << "read -r line; echo \"[typed $line]\"\nsleep 600\n";
  }
  tmux({"new-session", "-d", "-x", std::to_string(cols), "-y", std::to_string(rows), "bash " + script});
  tmux({"set-option", "-g", "history-limit", "5000"});
}

Pane::~Pane() { tmux({"kill-server"}); }

std::string Pane::tmux(const std::vector<std::string>& args) const {
  // The socket picks out this pane's server, and /dev/null as config keeps the user's tmux
  // settings from changing results.
  std::vector<std::string> argv = {"/usr/bin/tmux", "-S", socket_, "-f", "/dev/null"};
  argv.insert(argv.end(), args.begin(), args.end());
  const char* path = std::getenv("PATH");
  Run r = runProgram(argv, {{"PATH", path ? path : "/usr/bin:/bin"}, {"HOME", dir_}, {"TERM", "xterm-256color"}});
  if (r.code != 0) throw std::runtime_error("tmux " + args[0] + ": " + r.err);
  return r.out;
}

void Pane::keys(const std::vector<std::string>& names) {
  std::vector<std::string> args = {"send-keys", "-t", "0"};
  args.insert(args.end(), names.begin(), names.end());
  tmux(args);
}

// With -l tmux takes no key names, so "Enter" here types five letters.
void Pane::type(const std::string& text) { tmux({"send-keys", "-t", "0", "-l", text}); }

void Pane::line(const std::string& text) {
  type(text);
  keys({"Enter"});
}

void Pane::resize(int cols, int rows) {
  tmux({"resize-window", "-t", "0", "-x", std::to_string(cols), "-y", std::to_string(rows)});
}

std::string Pane::size() const {
  std::string s = tmux({"display-message", "-p", "-t", "0", "#{pane_width}x#{pane_height}"});
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

std::string Pane::screen() const { return tmux({"capture-pane", "-p", "-t", "0"}); }
std::string Pane::history() const { return tmux({"capture-pane", "-p", "-t", "0", "-S", "-"}); }
std::string Pane::colouredHistory() const { return tmux({"capture-pane", "-p", "-e", "-t", "0", "-S", "-"}); }

bool Pane::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the deadline, so it runs at least once even with a zero
  // timeout.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

bool Pane::waitFor(const std::string& text, std::chrono::milliseconds timeout) {
  return waitUntil([&] { return screen().find(text) != std::string::npos; }, timeout);
}

bool Pane::waitInHistory(const std::string& text, std::chrono::milliseconds timeout) {
  return waitUntil([&] { return history().find(text) != std::string::npos; }, timeout);
}

int Pane::exitCode(std::chrono::milliseconds timeout) {
  if (!waitInHistory("[exit ", timeout)) return -1;
  std::smatch m;
  std::string h = history();
  // Needs digits and the closing bracket: "[exit 7]" gives 7, anything else -1.
  if (!std::regex_search(h, m, std::regex(R"(\[exit (\d+)\])"))) return -1;
  return std::stoi(m[1]);
}

}  // namespace e2e
