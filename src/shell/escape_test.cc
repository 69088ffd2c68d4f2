/*
 * Runs keystroke sequences through the escape parser, whole or split into chunks, and checks how
 * the environment picks the escape character.
 */
#include "shell/escape.h"

#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

namespace shell {
namespace {

struct Case {
  const char* name;
  std::vector<std::string> chunks;  // as the keyboard handed them over
  std::string sent;
  bool leave;
  int help;
};

TEST(Escapes, OnlyAtTheStartOfALine) {
  const Case cases[] = {
      {"dot at the very start leaves", {"~."}, "", true, 0},
      {"after Enter", {"ls\r~."}, "ls\r", true, 0},
      {"after a line feed", {"ls\n", "~", "."}, "ls\n", true, 0},
      {"keys after leaving are dropped", {"~.rm -rf x\r"}, "", true, 0},
      {"not in the middle of a line", {"echo ~."}, "echo ~.", false, 0},
      {"a doubled tilde sends one", {"~~."}, "~.", false, 0},
      {"any other key sends both", {"~/bin\r"}, "~/bin\r", false, 0},
      {"tilde then Enter is typed text and a new line", {"~\r~."}, "~\r", true, 0},
      {"held over a chunk boundary", {"~", "?", "~", "."}, "", true, 1},
      {"help keeps the line start", {"\r~?~?x"}, "\rx", false, 2},
      {"Ctrl-C is only a key", {"\x03~."}, "\x03~.", false, 0},
  };
  for (const Case& c : cases) {
    // One parser serves all chunks of a case, since a held character and the line start must
    // outlast a single feed.
    Escapes e;
    Escapes::Keys all;
    for (const std::string& chunk : c.chunks) {
      Escapes::Keys k = e.feed(chunk);
      all.send += k.send;
      all.help += k.help;
      all.leave = all.leave || k.leave;
      // The parser drops only the rest of the chunk that held the leave, so later chunks must not
      // be fed.
      if (k.leave) break;
    }
    EXPECT_EQ(all.send, c.sent) << c.name;
    EXPECT_EQ(all.leave, c.leave) << c.name;
    EXPECT_EQ(all.help, c.help) << c.name;
  }
}

TEST(Escapes, TurnedOffOrMovedToAnotherCharacter) {
  Escapes off(0);
  Escapes::Keys k = off.feed("~.~?");
  EXPECT_EQ(k.send, "~.~?");
  EXPECT_FALSE(k.leave);

  Escapes hash('#');
  // With '#' as the escape, "~." is plain text and ends in mid-line, so the next feed needs its
  // "\r" before "#." can leave.
  EXPECT_EQ(hash.feed("~.").send, "~.");
  EXPECT_TRUE(hash.feed("\r#.").leave);

  struct {
    const char* value;
    char want;
  } env[] = {{nullptr, '~'}, {"none", 0}, {"#", '#'}, {"", '~'}, {"ab", '~'}, {" ", '~'}};
  // "" and "ab" fail the one-character test and " " is not above the space, so all three keep '~'.
  for (const auto& c : env) {
    if (c.value) setenv("VELMORANE_ESCAPE", c.value, 1);
    else unsetenv("VELMORANE_ESCAPE");
    EXPECT_EQ(escapeFromEnv(), c.want) << (c.value ? c.value : "(unset)");
  }
  unsetenv("VELMORANE_ESCAPE");
}

}  // namespace
}  // namespace shell
