/*
 * Checks the bytes ConsoleKeyDecoder gives for key records. The table goes through bytesOf, which
 * uses a new decoder for each record, so no case can affect the next. The surrogate test keeps one
 * decoder throughout, because what it checks is the half carried from one call to another.
 */
#include "platform/console_keys.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// AltGr is reported as right Alt together with left Ctrl.
constexpr std::uint32_t shift = ConsoleKey::shift, alt = ConsoleKey::leftAlt, ctrl = ConsoleKey::leftCtrl,
                        altGr = ConsoleKey::rightAlt | ConsoleKey::leftCtrl;

std::string bytesOf(ConsoleKey key) { return ConsoleKeyDecoder().feed(key); }

TEST(ConsoleKeys, KeysBecomeWhatAVtTerminalSends) {
  struct Case {
    const char* name;
    ConsoleKey key;
    std::string want;
  };
  // Each key lists down, repeat, vk, ch and state. Modifiers add up from 1, so Ctrl gives 5 and
  // Shift with Alt gives 4. Ctrl-Alt-x has no character and so becomes ESC and 0x18 ('X' - 'A' + 1
  // = 24), while AltGr has one and types just that. Ctrl-Space needs the counted string, since a
  // "\0" literal would convert to an empty one.
  const Case cases[] = {
      {"letter", {true, 1, 'A', u'a', 0}, "a"},
      {"shifted letter", {true, 1, 'A', u'A', shift}, "A"},
      {"Enter", {true, 1, 0x0d, u'\r', 0}, "\r"},
      {"Tab", {true, 1, 0x09, u'\t', 0}, "\t"},
      {"Shift-Tab", {true, 1, 0x09, u'\t', shift}, "\x1b[Z"},
      {"Backspace is DEL", {true, 1, 0x08, u'\b', 0}, "\x7f"},
      {"Ctrl-Backspace", {true, 1, 0x08, 0x7f, ctrl}, "\x08"},
      {"Esc", {true, 1, 0x1b, 0x1b, 0}, "\x1b"},
      {"Up", {true, 1, 0x26, 0, 0}, "\x1b[A"},
      {"Down", {true, 1, 0x28, 0, 0}, "\x1b[B"},
      {"Right", {true, 1, 0x27, 0, 0}, "\x1b[C"},
      {"Left", {true, 1, 0x25, 0, 0}, "\x1b[D"},
      {"Home", {true, 1, 0x24, 0, 0}, "\x1b[H"},
      {"End", {true, 1, 0x23, 0, 0}, "\x1b[F"},
      {"Ctrl-Right", {true, 1, 0x27, 0, ctrl}, "\x1b[1;5C"},
      {"Shift-Alt-Up", {true, 1, 0x26, 0, shift | alt}, "\x1b[1;4A"},
      {"Insert", {true, 1, 0x2d, 0, 0}, "\x1b[2~"},
      {"Delete", {true, 1, 0x2e, 0, 0}, "\x1b[3~"},
      {"Shift-Delete", {true, 1, 0x2e, 0, shift}, "\x1b[3;2~"},
      {"PgUp", {true, 1, 0x21, 0, 0}, "\x1b[5~"},
      {"PgDn", {true, 1, 0x22, 0, 0}, "\x1b[6~"},
      {"F1", {true, 1, 0x70, 0, 0}, "\x1bOP"},
      {"F4", {true, 1, 0x73, 0, 0}, "\x1bOS"},
      {"Ctrl-F1", {true, 1, 0x70, 0, ctrl}, "\x1b[1;5P"},
      {"F5", {true, 1, 0x74, 0, 0}, "\x1b[15~"},
      {"F10", {true, 1, 0x79, 0, 0}, "\x1b[21~"},
      {"F12 with Shift", {true, 1, 0x7b, 0, shift}, "\x1b[24;2~"},
      {"Ctrl-C as a record", {true, 1, 'C', 0x03, ctrl}, "\x03"},
      {"Ctrl-D without a character", {true, 1, 'D', 0, ctrl}, "\x04"},
      {"Ctrl-Space", {true, 1, 0x20, u' ', ctrl}, std::string(1, '\0')},
      {"Ctrl-[", {true, 1, 0xdb, 0, ctrl}, "\x1b"},
      {"Alt-x", {true, 1, 'X', u'x', alt}, "\x1bx"},
      {"Alt-Backspace", {true, 1, 0x08, u'\b', alt}, "\x1b\x7f"},
      {"Ctrl-Alt-x", {true, 1, 'X', 0, ctrl | alt}, "\x1b\x18"},
      {"AltGr types its character", {true, 1, 'Q', u'@', altGr}, "@"},
      {"non-ASCII", {true, 1, 0, u'\u00e9', 0}, "\xc3\xa9"},
      {"held key repeats", {true, 3, 0x25, 0, 0}, "\x1b[D\x1b[D\x1b[D"},
      {"a release", {false, 1, 'A', u'a', 0}, ""},
      {"a modifier alone", {true, 1, 0x10, 0, shift}, ""},
      {"Alt and the number pad", {false, 1, 0x12, u'\u00fc', 0}, "\xc3\xbc"},
  };
  for (const auto& c : cases) EXPECT_EQ(bytesOf(c.key), c.want) << c.name;
}

TEST(ConsoleKeys, ACharacterBeyondTheBasicPlaneJoinsItsTwoHalves) {
  ConsoleKeyDecoder d;
  // The first half gives no bytes yet; it waits in the decoder.
  EXPECT_EQ(d.feed({true, 1, 0, 0xd83d, 0}), "");
  // 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, written as four UTF-8 bytes. This also clears the
  // kept half, so the same second half fed again stands alone and becomes U+FFFD.
  EXPECT_EQ(d.feed({true, 1, 0, 0xde00, 0}), "\xf0\x9f\x98\x80");
  // A second half with no first is not passed on as half a character.
  EXPECT_EQ(d.feed({true, 1, 0, 0xde00, 0}), "\xef\xbf\xbd");
}

}  // namespace
}  // namespace platform
