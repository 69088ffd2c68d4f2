/*
 * Pins the tie rules of chooseTeam: the last default wins, and without one the first team does.
 */
#include "auth/login.h"

#include <gtest/gtest.h>

namespace auth {
namespace {

TEST(Login, TeamChoiceTakesTheLastDefault) {
  EXPECT_EQ(chooseTeam({{"a", false}, {"b", true}, {"c", true}}), "c");
  EXPECT_EQ(chooseTeam({{"a", false}, {"b", false}}), "a");
  EXPECT_EQ(chooseTeam({{"a", false}, {"b", true}, {"c", false}}), "b");
}

}  // namespace
}  // namespace auth
