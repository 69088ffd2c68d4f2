#include "platform/console_keys.h"

namespace platform {

namespace {

// Virtual-key codes.
enum : std::uint16_t {
  vkBack = 0x08, vkTab = 0x09, vkReturn = 0x0d, vkMenu = 0x12, vkEscape = 0x1b, vkSpace = 0x20,
  vkPrior = 0x21, vkNext = 0x22, vkEnd = 0x23, vkHome = 0x24, vkLeft = 0x25, vkUp = 0x26, vkRight = 0x27,
  vkDown = 0x28, vkInsert = 0x2d, vkDelete = 0x2e, vkF1 = 0x70, vkF12 = 0x7b,
  vkOemSlash = 0xbf, vkOemMinus = 0xbd, vkOemOpen = 0xdb, vkOemBackslash = 0xdc, vkOemClose = 0xdd,
};

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

// The final byte of a cursor key's sequence (ESC [ A, or ESC [ 1 ; m A with
// modifiers), or 0.
char cursorFinal(std::uint16_t vk) {
  switch (vk) {
    case vkUp: return 'A';
    case vkDown: return 'B';
    case vkRight: return 'C';
    case vkLeft: return 'D';
    case vkHome: return 'H';
    case vkEnd: return 'F';
    default: return 0;
  }
}

// The number of an editing or function key's ESC [ n ~ sequence, or 0.
int tildeNumber(std::uint16_t vk) {
  static constexpr int function[] = {0, 0, 0, 0, 15, 17, 18, 19, 20, 21, 23, 24};  // F5-F12
  switch (vk) {
    case vkInsert: return 2;
    case vkDelete: return 3;
    case vkPrior: return 5;
    case vkNext: return 6;
    default: return vk >= vkF1 && vk <= vkF12 ? function[vk - vkF1] : 0;
  }
}

// The control character Ctrl gives with a key that types none, or -1.
int controlByte(std::uint16_t vk) {
  if (vk >= 'A' && vk <= 'Z') return vk - 'A' + 1;
  switch (vk) {
    case vkSpace: case '2': return 0;
    case vkOemOpen: return 0x1b;
    case vkOemBackslash: return 0x1c;
    case vkOemClose: return 0x1d;
    case '6': return 0x1e;
    case vkOemMinus: case vkOemSlash: return 0x1f;
    default: return -1;
  }
}

// The sequence of a key that types no character of its own (or whose
// character a terminal replaces), or empty.
std::string specialKey(std::uint16_t vk, bool shift, bool alt, bool ctrl) {
  // xterm's modifier parameter: 1 + Shift 1 + Alt 2 + Ctrl 4.
  int mod = 1 + (shift ? 1 : 0) + (alt ? 2 : 0) + (ctrl ? 4 : 0);
  std::string param = mod > 1 ? ";" + std::to_string(mod) : "";
  std::string prefix = alt ? "\x1b" : "";
  if (char final = cursorFinal(vk)) return mod > 1 ? "\x1b[1" + param + final : std::string("\x1b[") + final;
  if (int n = tildeNumber(vk)) return "\x1b[" + std::to_string(n) + param + "~";
  if (vk >= vkF1 && vk < vkF1 + 4) {
    char final = static_cast<char>('P' + (vk - vkF1));
    return mod > 1 ? "\x1b[1" + param + final : std::string("\x1bO") + final;
  }
  switch (vk) {
    // A terminal's Backspace is DEL, which a remote terminal erases with;
    // Ctrl-Backspace is the backspace character.
    case vkBack: return prefix + (ctrl ? '\x08' : '\x7f');
    case vkTab: return shift ? "\x1b[Z" : prefix + '\t';
    case vkReturn: return prefix + '\r';
    case vkEscape: return prefix + '\x1b';
    default: return "";
  }
}

}  // namespace

std::string ConsoleKeyDecoder::feed(const ConsoleKey& key) {
  bool shift = key.state & ConsoleKey::shift;
  bool alt = key.state & (ConsoleKey::leftAlt | ConsoleKey::rightAlt);
  bool ctrl = key.state & (ConsoleKey::leftCtrl | ConsoleKey::rightCtrl);
  // A character composed with Alt and the number pad comes as Alt is let go;
  // nothing else does on a key's release.
  bool composed = !key.down && key.vk == vkMenu && key.ch != 0;
  if (!key.down && !composed) return "";
  std::string one = composed ? "" : specialKey(key.vk, shift, alt, ctrl);
  // Ctrl with Alt and a character is AltGr typing that character.
  bool altGr = ctrl && alt && key.ch != 0;
  int control = ctrl && !altGr && !composed ? controlByte(key.vk) : -1;
  if (one.empty() && key.ch >= 0xd800 && key.ch < 0xdc00) {
    high_ = key.ch;
    return "";
  }
  if (!one.empty()) {
    // a key of its own sequence
  } else if (control >= 0) {
    if (alt) one = "\x1b";
    one += static_cast<char>(control);
  } else if (key.ch != 0) {
    char32_t c = key.ch;
    if (c >= 0xdc00 && c < 0xe000) c = high_ ? 0x10000 + ((high_ - 0xd800) << 10) + (c - 0xdc00) : 0xfffd;
    if (alt && !altGr && !composed) one = "\x1b";
    appendUtf8(one, c);
  }
  high_ = 0;
  std::string out;
  for (int i = 0; i < (key.repeat ? key.repeat : 1); ++i) out += one;
  return out;
}

}  // namespace platform
