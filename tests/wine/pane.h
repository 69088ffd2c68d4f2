#pragma once
// A Windows program under Wine in a tmux pane of its own: Wine's console
// speaks to the pane as it would to a user's terminal, keys go in through
// send-keys and the screen comes back through capture-pane. Each pane has a
// tmux server of its own, on a socket in a temporary folder.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {

class Pane {
 public:
  // Runs `wine program args...` with env in a pane of cols x rows. When the
  // program ends, the pane shows "[exit N]" and the terminal's line-editing
  // and echo state ("[mode icanon echo ]"), then waits for a line and shows
  // it as "[typed LINE]".
  Pane(const std::string& wine, const std::string& program, const std::vector<std::string>& args, const Env& env,
       int cols = 100, int rows = 30);
  ~Pane();
  Pane(const Pane&) = delete;
  Pane& operator=(const Pane&) = delete;

  // tmux send-keys: key names ("Enter", "Up", "C-c") unless literal.
  void keys(const std::vector<std::string>& names);
  void type(const std::string& text);
  // text, then Enter.
  void line(const std::string& text);
  void resize(int cols, int rows);
  // The pane's size as tmux has it: "COLSxROWS".
  std::string size() const;
  // The screen as it looks now, and the whole history with it.
  std::string screen() const;
  std::string history() const;
  // The history with the colours and attributes tmux drew, as its own escape sequences.
  std::string colouredHistory() const;
  // Waits until text is on the screen (or in the history); false after timeout.
  bool waitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Waits until done() holds; false after timeout.
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  bool waitInHistory(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The program's exit code, once "[exit N]" shows; -1 after timeout.
  int exitCode(std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  std::string tmux(const std::vector<std::string>& args) const;
  std::string dir_, socket_;
};

}  // namespace e2e
