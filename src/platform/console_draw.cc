/*
 * Cuts console output into runs of text and the cursor or erase operations between them, in their
 * original order. splitDrawing finds each CSI sequence and stepOf decides whether it is an
 * operation; if not, it stays in the run being gathered. Text steps are views into data, which
 * must outlive them.
 */
#include "platform/console_draw.h"

#include <cctype>

namespace platform {

namespace {

// The step a CSI sequence with these parameters and final byte is, if it is one.
bool stepOf(std::string_view params, char op, DrawStep& step) {
  if (params == "?25" && (op == 'h' || op == 'l')) {
    step.kind = op == 'h' ? DrawStep::showCursor : DrawStep::hideCursor;
    return true;
  }
  int n = 0;
  for (char c : params) {
    // Checked before the digit is added, so n ends at 99999 at most and can't overflow. A ";"
    // fails here too, which keeps "1;5A" as text.
    if (!std::isdigit(static_cast<unsigned char>(c)) || n > 9999) return false;
    n = n * 10 + (c - '0');
  }
  switch (op) {
    case 'A': step.kind = DrawStep::up; break;
    case 'B': step.kind = DrawStep::down; break;
    case 'C': step.kind = DrawStep::right; break;
    case 'D': step.kind = DrawStep::left; break;
    case 'G': step.kind = DrawStep::column; break;
    case 'K': step.kind = DrawStep::eraseLine; break;
    case 'J': step.kind = DrawStep::eraseScreen; break;
    default: return false;
  }
  // A count or column of 0 is 1; an erase mode of none is 0.
  bool erase = op == 'K' || op == 'J';
  step.n = erase ? n : n == 0 ? 1 : n;
  return !erase || n <= 2;
}

}  // namespace

std::vector<DrawStep> splitDrawing(std::string_view data) {
  std::vector<DrawStep> steps;
  size_t text = 0;
  // text is where the run not yet handed out begins; an empty run gives no step.
  auto flush = [&](size_t to) {
    if (to > text) steps.push_back({DrawStep::text, data.substr(text, to - text), 0});
  };
  for (size_t i = 0; i + 1 < data.size(); ++i) {
    if (data[i] != '\x1b' || data[i + 1] != '[') continue;
    size_t end = i + 2;
    while (end < data.size() && (std::isdigit(static_cast<unsigned char>(data[end])) || data[end] == ';' || data[end] == '?'))
      ++end;
    // Cut off before its final byte: text hasn't moved, so the last flush includes it.
    if (end >= data.size()) break;
    DrawStep step;
    if (!stepOf(data.substr(i + 2, end - i - 2), data[end], step)) continue;
    flush(i);
    steps.push_back(step);
    text = end + 1;
    i = end;
  }
  flush(data.size());
  return steps;
}

}  // namespace platform
