/*
 * Builds the cards shown around a shell and decides whether to show them. The text comes from
 * functions without side effects, while firstSteps and afterShell add the terminal check and the
 * drawing.
 */
#include "ui/onboard.h"

#include "platform/terminal.h"
#include "ui/card.h"

namespace ui {

namespace {

// Both standard input and output must be terminals; with either one redirected, no card is drawn.
bool atTerminal() { return platform::isTerminal(0) && platform::isTerminal(1); }

}  // namespace

CardText firstStepsCard(const std::string& name) {
  return {"You're in a real Linux computer.",
          {"claude, codex — coding agents, ready to sign in",
           "python3, node, git, uv — and sudo apt install for anything else",
           "",
           "exit — leaves; your files and programs are kept",
           "velmorane run " + name + " — brings you back"}};
}

// The trial card offers signing up where the other one offers the stop command.
CardText afterShellCard(bool freeTrial, const std::string& name, const std::string& left) {
  if (freeTrial)
    return {name + " is still running · free trial, " + left + " left",
            {"velmorane run " + name + " — back in",
             "velmorane auth login — sign up free to keep it and get more computers"}};
  return {name + " is still running · stops by itself in " + left,
          {"velmorane run " + name + " — back in", "velmorane stop " + name + " — stop it now (everything is kept)"}};
}

void firstSteps(state::State& st, const std::string& name) {
  // Leaving before the mark is set means a run without a terminal does not use up the one showing.
  if (st.Welcomed || !atTerminal()) return;
  st.Welcomed = true;
  (void)st.save();  // at worst the card shows once more
  CardText c = firstStepsCard(name);
  card(c.title, c.lines);
}

void afterShell(const state::State& st, const std::string& name, const std::string& left) {
  if (!atTerminal()) return;
  CardText c = afterShellCard(st.Free(), name, left);
  card(c.title, c.lines);
}

}  // namespace ui
