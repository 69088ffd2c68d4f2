/*
 * Checks the exact bytes of a card in both modes, including an empty line and a second dash that
 * must survive.
 */
#include "ui/card.h"

#include <gtest/gtest.h>

#include "ui/colour.h"

namespace ui {
namespace {

TEST(Card, PlainAndColourful) {
  std::vector<std::string> lines = {"box — your computer — kept", "", "velmorane usage — credit left", "no separator"};
  EXPECT_EQ(cardText("Signed in.", lines, false),
            "  │ Signed in.\n"
            "  │ box  your computer — kept\n"
            "  │ \n"
            "  │ velmorane usage  credit left\n"
            "  │ no separator\n"
            "\n");

  // The bar's colour comes from fg, not a literal, because its sequence depends on COLORTERM.
  std::string p = "  " + fg(2, 4, false) + "▍\033[0m ";
  EXPECT_EQ(cardText("Title", {"a — b", ""}, true),
            p + fg(0, 4, false) + "Title\033[0m\n" + p + "a\033[2m  b\033[0m\n" + p + "\n\n");
}

}  // namespace
}  // namespace ui
