/*
 * Runs a vertical menu by drawing all its lines, reading a batch of keys, applying them to the
 * selected position and drawing again over the same lines. The loop ends through finish, which
 * moves below the menu and leaves raw mode before the result is returned.
 */
#include "ui/menu.h"

#include <algorithm>

#include "core/format.h"
#include "ui/colour.h"
#include "ui/keys.h"
#include "ui/width.h"

namespace ui {

int choose(const Console& con, const std::vector<std::string>& labels, int start, bool back) {
  const int count = static_cast<int>(labels.size());
  // Returning here also keeps the wrap-around below from dividing by zero.
  if (count == 0) return chooseQuit;
  RawConsole rawMode = raw(con);
  const std::string accent = fg(2, 4, false);
  std::string hint = "↑↓ move · Enter choose";
  if (back) hint += " · Esc back";
  // Every line stays short of the last column: a wrapped one would throw
  // the redraw's cursor-up count off.
  auto fit = [&](const std::string& text, int indent) {
    // With 24 columns and an indent of 4, a label gets 19. A width of 0 means no cutting, and the
    // max keeps a very narrow screen from turning into a huge unsigned width.
    return con.cols > 0 ? cutToWidth(text, static_cast<size_t>(std::max(con.cols - indent - 1, 0))) : text;
  };
  std::vector<std::string> shown;
  for (const std::string& label : labels) shown.push_back(fit(label, 4));
  hint = fit(hint, 2);
  // The start is not checked, so it must be a valid position: Enter returns it as it stands.
  int selected = start;
  bool drawn = false;

  auto draw = [&] {
    std::string text;
    // The cursor rests on the hint line, below the entries and one blank line. Two entries
    // therefore need three lines up.
    if (drawn) text += core::format("\033[%dA", count + 1);
    drawn = true;
    for (int i = 0; i < count; i++) {
      if (i == selected)
        text += "\r\033[2K  " + accent + "›" + reset + " " + shown[i] + "\r\n";
      else
        text += std::string("\r\033[2K    ") + dim + shown[i] + reset + "\r\n";
    }
    text += std::string("\r\033[2K\r\n\r\033[2K  ") + dim + hint + reset;
    con.out->write(text);
  };
  auto finish = [&](int result) {
    con.out->write("\r\n");
    rawMode.restore();
    return result;
  };

  draw();
  for (;;) {
    for (press p : readKeys(con.in)) {
      key k = p.k;
      if (k == keyChar && p.c == 'k') k = keyUp;
      if (k == keyChar && p.c == 'j') k = keyDown;
      switch (k) {
        case keyUp:
          // Adding count first keeps the value from going negative: with three entries, up from 0
          // gives (3 + 0 - 1) % 3 = 2.
          selected = (count + selected - 1) % count;
          break;
        case keyDown:
          selected = (selected + 1) % count;
          break;
        case keyChar:
          if (p.c >= '1' && p.c <= '9' && p.c - '1' < count) {
            selected = p.c - '1';
            // Drawn once more so that the marker stands on the chosen entry when the menu closes.
            draw();
            return finish(selected);
          }
          break;
        case keyEnter:
          return finish(selected);
        case keyEsc:
          if (back) return finish(chooseBack);
          break;
        case keyQuit:
          return finish(chooseQuit);
        default:
          break;
      }
    }
    draw();
  }
}

int choose(const std::vector<std::string>& labels, int start, bool back) {
  return choose(standardConsole(), labels, start, back);
}

}  // namespace ui
