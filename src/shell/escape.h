#pragma once
// The keyboard escapes of an interactive shell, as terminal users know them
// from remote shells: the escape character typed first on a line, then one
// key. They work whether or not the connection is alive, which is the point:
// a session whose connection died can still be left.
#include <string>
#include <string_view>

namespace shell {

class Escapes {
 public:
  static constexpr char defaultChar = '~';

  struct Keys {
    std::string send;   // what goes on to the computer
    bool leave = false; // escape then "." : leave now; keys after it are dropped
    int help = 0;       // escape then "?" this many times: list the escapes
  };

  // Off when escape is 0.
  explicit Escapes(char escape = defaultChar) : esc_(escape) {}

  // Takes one chunk read from the keyboard. An escape character at the end
  // of a chunk is held until the next key says what it was.
  Keys feed(std::string_view chunk);

  char escape() const { return esc_; }

 private:
  char esc_;
  bool lineStart_ = true;  // the next key starts a line: after Enter, and at first
  bool held_ = false;      // the escape character came at a line start
};

// The escape character VELMORANE_ESCAPE asks for: "none" turns escapes off
// (0), one character replaces "~", anything else keeps "~".
char escapeFromEnv();

// The lines "~?" shows, for a terminal in raw mode.
std::string escapeHelp(char escape);

}  // namespace shell
