/*
 * Builds the framed block as one string and sends it to standard error in a single write. The
 * choice of colour is tested on that same stream, while the text builder takes it as a flag and so
 * needs no terminal.
 */
#include "ui/card.h"

#include <unistd.h>

#include "core/writer.h"
#include "ui/colour.h"

namespace ui {

std::string cardText(const std::string& title, const std::vector<std::string>& lines, bool colourful) {
  std::string prefix = colourful ? "  " + fg(2, 4, false) + "▍" + reset + " " : "  │ ";
  std::string titleColour = colourful ? fg(0, 4, false) : "";
  std::string dimOn = colourful ? dim : "";
  std::string dimOff = colourful ? reset : "";

  std::string out = prefix + titleColour + title + dimOff + "\n";
  static const std::string sep = " — ";
  for (const std::string& line : lines) {
    if (line.empty()) {
      out += prefix + "\n";
      continue;
    }
    std::string text = line;
    // sep.size() is in bytes, as substr needs: the dash alone takes three in UTF-8.
    if (auto at = line.find(sep); at != std::string::npos)
      text = line.substr(0, at) + dimOn + "  " + line.substr(at + sep.size()) + dimOff;
    out += prefix + text + "\n";
  }
  return out + "\n";
}

void card(const std::string& title, const std::vector<std::string>& lines) {
  core::writeAll(STDERR_FILENO, cardText(title, lines, colorful(STDERR_FILENO)));
}

}  // namespace ui
