/*
 * Checks the cards' wording with a sample name and time, and that firstSteps does nothing without
 * a terminal.
 */
#include "ui/onboard.h"

#include <gtest/gtest.h>

namespace ui {
namespace {

TEST(Onboard, CardsForANewComputerAndAfterTheShell) {
  CardText first = firstStepsCard("box");
  EXPECT_EQ(first.title, "You're in a real Linux computer.");
  // The blank separator counts as a line. The size is asserted because the last index is read
  // below.
  ASSERT_EQ(first.lines.size(), 5u);
  EXPECT_EQ(first.lines[2], "");
  EXPECT_EQ(first.lines[4], "velmorane run box — brings you back");

  CardText trial = afterShellCard(true, "box", "42m 10s");
  EXPECT_EQ(trial.title, "box is still running · free trial, 42m 10s left");
  EXPECT_EQ(trial.lines, (std::vector<std::string>{
                             "velmorane run box — back in",
                             "velmorane auth login — sign up free to keep it and get more computers"}));
  CardText account = afterShellCard(false, "box", "719h 59m");
  EXPECT_EQ(account.title, "box is still running · stops by itself in 719h 59m");
  EXPECT_EQ(account.lines[1], "velmorane stop box — stop it now (everything is kept)");
}

TEST(Onboard, FirstStepsNeedATerminalAndLeaveWelcomedAlone) {
  // Tests run without a terminal on standard input and output.
  state::State st;
  // With standard input and output both on a terminal, this call would set the mark and save the
  // state.
  firstSteps(st, "box");
  EXPECT_FALSE(st.Welcomed);
}

}  // namespace
}  // namespace ui
