/*
 * Reads a short name key by key in raw mode, where the program must echo the typed characters
 * itself. Each batch of keys changes the name and gathers its echo, which is written in one go at
 * the end of the batch or on leaving.
 */
#include "ui/prompt.h"

#include "ui/keys.h"

namespace ui {

namespace {
constexpr size_t maxName = 32;

bool nameChar(char c) { return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }
}  // namespace

std::optional<std::string> readName(const Console& con, const std::string& prompt) {
  RawConsole rawMode = raw(con);
  // Raw mode hides the cursor on a console, so it is shown again for typing.
  con.out->write("\033[?25h" + prompt);
  std::string name;
  for (;;) {
    std::string echo;
    for (press p : readKeys(con.in)) {
      switch (p.k) {
        case keyBackspace:
          if (!name.empty()) {
            // Steps back, overwrites the character with a space and steps back again.
            echo += "\b \b";
            name.pop_back();
          }
          break;
        case keyChar: {
          char c = p.c >= 'A' && p.c <= 'Z' ? static_cast<char>(p.c - 'A' + 'a') : p.c;
          if (nameChar(c) && name.size() < maxName) {
            name += c;
            echo += c;
          }
          break;
        }
        case keyEnter:
          // Leaves only the switch, so typing goes on.
          if (name.empty()) break;
          // Keys after Enter in the same batch are dropped, but the echo gathered before it must
          // still be written.
          con.out->write(echo + "\r\n");
          rawMode.restore();
          return name;
        case keyEsc:
        case keyQuit:
          con.out->write(echo + "\r\n");
          rawMode.restore();
          return std::nullopt;
        default:
          break;
      }
    }
    con.out->write(echo);
  }
}

std::optional<std::string> readName(const std::string& prompt) { return readName(standardConsole(), prompt); }

}  // namespace ui
