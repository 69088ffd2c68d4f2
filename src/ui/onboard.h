#pragma once
// The cards around the first shell in a computer: what there is to do
// inside, and afterwards how to come back and when it stops.
#include <string>
#include <vector>

#include "state/state.h"

namespace ui {

struct CardText {
  std::string title;
  std::vector<std::string> lines;
};

// Shown at most once per installation, just before the first shell in a
// newly created computer, and only at a terminal; marks the state welcomed.
void firstSteps(state::State& st, const std::string& name);

// Shown when a shell in name ended without error, at a terminal; left is
// the time the computer has before it stops, already written for people.
void afterShell(const state::State& st, const std::string& name, const std::string& left);

CardText firstStepsCard(const std::string& name);
CardText afterShellCard(bool freeTrial, const std::string& name, const std::string& left);

}  // namespace ui
