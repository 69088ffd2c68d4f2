/*
 * Splits keyboard input into bytes to send and local escape commands, with a small state machine
 * that keeps its state between chunks, and reads the escape character from the environment.
 */
#include "shell/escape.h"

#include "core/env.h"

namespace shell {

namespace {
bool endsLine(char c) { return c == '\r' || c == '\n'; }
}  // namespace

Escapes::Keys Escapes::feed(std::string_view chunk) {
  Keys k;
  for (char c : chunk) {
    if (held_) {
      held_ = false;
      if (c == '.') {
        k.leave = true;
        return k;
      }
      if (c == '?') {
        ++k.help;
        continue;  // still at a line start: "~." may follow
      }
      // "~~" stands for one "~"; any other key was not meant as an escape.
      k.send += esc_;
      if (c != esc_) k.send += c;
      // After "~\r" the next key starts a line; after "~~" it does not, so a "." that follows is
      // sent.
      lineStart_ = c != esc_ && endsLine(c);
      continue;
    }
    // Testing esc_ first keeps escapes off when it is 0, even if a NUL byte is typed.
    if (esc_ && lineStart_ && c == esc_) {
      held_ = true;
      continue;
    }
    k.send += c;
    lineStart_ = endsLine(c);
  }
  return k;
}

char escapeFromEnv() {
  std::string v = core::getEnv("VELMORANE_ESCAPE");
  if (v == "none") return 0;
  if (v.size() == 1 && v[0] > ' ' && v[0] < 0x7f) return v[0];
  return Escapes::defaultChar;
}

std::string escapeHelp(char e) {
  std::string x(1, e);
  return "\r\n[velmorane] Escapes, typed at the start of a line:\r\n"
         "  " + x + ".  leave (the shell goes on running in the computer)\r\n"
         "  " + x + "?  this list\r\n"
         "  " + x + x + "  send one " + x + "\r\n";
}

}  // namespace shell
