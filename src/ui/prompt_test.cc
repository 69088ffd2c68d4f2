/*
 * Tests readName by the name it returns and the exact echo it prints. The table runs over a pipe
 * holding all keys at once, and the last test types on a pseudo-terminal to check raw mode and the
 * cursor too.
 */
#include "ui/prompt.h"

#include <future>
#include <gtest/gtest.h>
#include <unistd.h>

#include "ui/terminal_fixture.h"

namespace ui {
namespace {

using testing::Pty;

// The outcome of one prompt: the name, empty when the user left, and all that was written.
struct Read {
  std::optional<std::string> name;
  std::string out;
};

// Runs the prompt over a pipe holding keys: one batch, then end of input.
Read readNameWith(const std::string& keys) {
  int fds[2];
  // ASSERT macros cannot be used in a function that returns a value.
  if (::pipe(fds) != 0) std::abort();
  core::writeAll(fds[1], keys);
  ::close(fds[1]);
  core::StringWriter out;
  std::optional<std::string> name = readName(Console{fds[0], &out}, "Name: ");
  ::close(fds[0]);
  return {name, out.out};
}

TEST(ReadName, KeysTable) {
  const std::string a32(32, 'a');
  struct Case {
    const char* name;
    std::string keys;
    std::optional<std::string> want;
    std::string echo;  // what is printed after the prompt, before the final "\r\n"
  } cases[] = {
      {"capitals are lowered", "My-Agent2\r", "my-agent2", "my-agent2"},
      {"underscores, dots and spaces are ignored", "a_b.c d\r", "abcd", "abcd"},
      {"the 33rd character is ignored", a32 + "b\r", a32, a32},
      {"backspace drops the last character", "abc\x7f\bd\r", "ad", "abc\b \b\b \bd"},
      {"backspace on an empty name prints nothing", "\x7f" "a\r", "a", "a"},
      {"enter on an empty name is ignored", "\r\rx\r", "x", "x"},
      {"arrows are ignored", "a\033[A\033[Bb\r", "ab", "ab"},
      {"esc leaves", "ab\033", std::nullopt, "ab"},
      {"ctrl-c leaves", "ab\x03" "cd\r", std::nullopt, "ab"},
      {"ctrl-d leaves", "\x04", std::nullopt, ""},
      {"end of input leaves", "abc", std::nullopt, "abc"},
      {"enter then more keys", "ab\rcd", "ab", "ab"},
  };
  // Both 0x7f and "\b" count as backspace, so "abc", the two of them and "d" give "ad", with one
  // erasing echo for each.
  for (const Case& c : cases) {
    Read r = readNameWith(c.keys);
    EXPECT_EQ(r.name, c.want) << c.name;
    // The name and the echo are checked apart, since erased characters remain in the output. The
    // prompt always follows the sequence that shows the cursor, even over a pipe.
    EXPECT_EQ(r.out, "\033[?25hName: " + c.echo + "\r\n") << c.name;
  }
}

TEST(ReadName, OnAConsoleEchoesAndRestores) {
  Pty pty;
  core::FdWriter out(pty.slave);
  // Runs in a second thread because the prompt blocks until keys are typed.
  auto name = std::async(std::launch::async, [&] { return readName(Console{pty.slave, &out}, "Name your computer: "); });

  // Raw mode hides the cursor first, then the prompt shows it again.
  std::string want = "\033[?25l\033[?25hName your computer: ";
  ASSERT_TRUE(pty.waitFor(want));
  EXPECT_TRUE(pty.rawMode());
  // The capital is lowered and the dot dropped, so four characters are echoed for five typed.
  pty.type("Web.1");
  want += "web1";
  ASSERT_TRUE(pty.waitFor(want));
  // Removes the "1", which leaves "web" as the name.
  pty.type("\x7f");
  want += "\b \b";
  ASSERT_TRUE(pty.waitFor(want));
  pty.type("\r");

  EXPECT_EQ(name.get(), std::optional<std::string>("web"));
  want += "\r\n\033[?25h";
  ASSERT_TRUE(pty.waitFor(want));
  EXPECT_EQ(pty.output(), want);
  EXPECT_FALSE(pty.rawMode());
}

}  // namespace
}  // namespace ui
