/*
 * Checks the decoder against a table of byte strings, then the reader over pipes, where the exact
 * bytes and the end of input are under the test's control.
 */
#include "ui/keys.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace ui {
namespace {

press ch(char c) { return {keyChar, c}; }
const press up{keyUp, 0}, down{keyDown, 0}, enter{keyEnter, 0}, esc{keyEsc, 0}, quit{keyQuit, 0},
    back{keyBackspace, 0};

TEST(ParseKeys, Table) {
  struct Case {
    // A std::string, so that a case can hold a zero byte; that one passes its length explicitly,
    // since a plain literal would end at the zero.
    std::string in;
    std::vector<press> want;
  } cases[] = {
      {"", {}},
      {"\033[A", {up}},
      {"\033OA", {up}},
      {"\033[B\033OB", {down, down}},
      {"\033[A\033[A", {up, up}},
      {"\033[1;5A", {}},                       // Ctrl+Up
      {"\033[C\033[D\033OP", {}},              // other finals
      {"\033[1;5Ax", {ch('x')}},               // the sequence ends at its final byte
      {"\033", {esc}},
      {"\033x", {esc, ch('x')}},
      {"\033\033[A", {esc, up}},
      {"\033[", {}},                           // cut off
      {"\033[12;3", {}},
      {"\033[Mabcx", {ch('x')}},               // a mouse report and its three bytes
      {"\033[Ma", {}},
      {"\r\n", {enter, enter}},
      {"\x03\x04", {quit, quit}},
      {"\x7f\b", {back, back}},
      {" ~aZ9", {ch(' '), ch('~'), ch('a'), ch('Z'), ch('9')}},
      {std::string("\x00\x01\t\x1f\x80\xff", 6), {}},
      {"k\033[Bj\r", {ch('k'), down, ch('j'), enter}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseKeys(c.in), c.want) << ::testing::PrintToString(c.in);
}

TEST(ReadKeys, OneReadDecodedAndEndOfInputQuits) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Four bytes make two presses: a letter and a three-byte arrow sequence.
  ASSERT_EQ(::write(fds[1], "a\033[B", 4), 4);
  EXPECT_EQ(readKeys(fds[0]), (std::vector<press>{ch('a'), down}));
  ::close(fds[1]);
  // With the write end closed, the empty pipe reports end of input instead of blocking.
  EXPECT_EQ(readKeys(fds[0]), std::vector<press>{quit});
  ::close(fds[0]);
  EXPECT_EQ(readKeys(fds[0]), std::vector<press>{quit});  // a failed read
}

TEST(ReadKeys, ReadsAtMostABufferAtATime) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string many(300, 'x');
  ASSERT_EQ(::write(fds[1], many.data(), many.size()), 300);
  EXPECT_EQ(readKeys(fds[0]).size(), 256u);
  // The remaining 300 - 256 = 44 bytes stay in the pipe for the next call, so nothing is lost
  // between reads.
  EXPECT_EQ(readKeys(fds[0]).size(), 44u);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace ui
