/*
 * Formats and draws the progress of a transfer on one line. The owner calls update with running
 * totals; the first call only starts the clock, and later ones redraw once enough time has passed
 * since the last drawing. The line itself is built by progressLine from byteSize and clockTime,
 * then cut to the width. Finish clears what was drawn and drops the writer, after which updates do
 * nothing.
 */
#include "ui/progress.h"

#include <algorithm>
#include <cmath>

#include "core/env.h"
#include "core/format.h"
#include "platform/terminal.h"
#include "ui/colour.h"

namespace ui {

namespace {

constexpr auto redrawEvery = std::chrono::milliseconds(200);

// Hours appear only when needed: 20 seconds give 0:20, and 12284 give 3:24:44.
std::string clockTime(uint64_t seconds) {
  if (seconds >= 3600)
    return core::format("%d:%02d:%02d", static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                        static_cast<int>(seconds % 60));
  return core::format("%d:%02d", static_cast<int>(seconds / 60), static_cast<int>(seconds % 60));
}

// Columns taken by text: every byte but UTF-8 continuation bytes.
size_t columns(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::string byteSize(uint64_t n) {
  if (n < 1024) return core::format("%d B", static_cast<int>(n));
  static const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  double v = static_cast<double>(n) / 1024;
  int u = 0;
  // Stops at the last unit, so larger sizes stay in TiB with a growing number.
  while (v >= 1024 && u < 3) {
    v /= 1024;
    u++;
  }
  // Three significant digits, but never a rounding up to "1024.0".
  if (v >= 100) return core::format("%d %s", static_cast<int>(v), units[u]);
  // Rounds down before printing, as 99.97 would otherwise come out as 100.0.
  if (v >= 10) return core::format("%.1f %s", std::floor(v * 10) / 10, units[u]);
  return core::format("%.2f %s", std::floor(v * 100) / 100, units[u]);
}

std::string progressLine(uint64_t done, uint64_t total, double bytesPerSecond) {
  std::string line = byteSize(done);
  if (total > 0) {
    // Caps the percentage at 100 when more arrives than was announced. It is rounded down, so one
    // byte short of 1 GiB still reads 99%.
    uint64_t shown = done > total ? total : done;
    line += " / " + byteSize(total) + core::format("  %d%%", static_cast<int>(shown * 100 / total));
  }
  // Below one byte per second both rate and time left are dropped, which also keeps a zero rate
  // out of the division.
  if (bytesPerSecond >= 1) {
    line += "  " + byteSize(static_cast<uint64_t>(bytesPerSecond)) + "/s";
    if (total > done) {
      // Rounded up: 78 MiB at 4 MiB/s is 19.5 seconds and shows as 0:20.
      double left = std::ceil(static_cast<double>(total - done) / bytesPerSecond);
      // Past a few days the figure says nothing useful.
      if (left < 100 * 3600) line += "  " + clockTime(static_cast<uint64_t>(left)) + " left";
    }
  }
  return line;
}

// Writer and clock are kept as plain pointers, not owned. The writer must outlive this object,
// because the destructor may still clear the line.
Progress::Progress(core::Writer* out, int width, bool cursor, core::Clock& clock)
    : out_(out), width_(width), cursor_(cursor), clock_(&clock) {}

void Progress::update(uint64_t done, uint64_t total) {
  // The writer is null in a default-made object, which has no clock either, and after finish.
  if (!out_) return;
  done_ = done;
  total_ = total;
  core::Time now = clock_->now();
  if (!started_) {
    // The first report starts the clock; the line appears once there is a rate to show.
    started_ = true;
    start_ = now;
    drawn_ = now;
    return;
  }
  if (now - drawn_ >= redrawEvery) draw(now);
}

void Progress::draw(core::Time now) {
  double seconds = std::chrono::duration<double>(now - start_).count();
  // The rate is the average since the first report, not the current speed.
  double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0;
  std::string line = "  " + progressLine(done_, total_, rate);
  // The last column stays free: a width of 30 leaves room for 29.
  size_t room = width_ > 1 ? static_cast<size_t>(width_ - 1) : 0;
  // The line is plain ASCII, so cutting by bytes cuts by columns.
  if (line.size() > room) line.resize(room);
  std::string frame = "\r";
  if (cursor_) {
    frame += "\033[2K" + line;
  } else {
    frame += line;
    // Without an erase sequence, a shorter line needs spaces to cover the rest of the longest one
    // drawn so far.
    if (shownWidth_ > line.size()) frame += std::string(shownWidth_ - line.size(), ' ');
  }
  (void)out_->write(frame);
  shown_ = true;
  shownWidth_ = std::max(shownWidth_, columns(line));
  drawn_ = now;
}

void Progress::finish() {
  if (!out_) return;
  if (shown_) (void)out_->write(cursor_ ? "\r\033[2K" : "\r" + std::string(shownWidth_, ' ') + "\r");
  // Makes a second call harmless, such as the destructor's after an explicit finish.
  out_ = nullptr;
}

std::unique_ptr<Progress> progressOnStderr(bool json) {
  if (json || !platform::isTerminal(2) || core::getEnv("TERM") == "dumb") return std::make_unique<Progress>();
  auto size = platform::terminalSize(2);
  // Falls back to 80 columns when the terminal does not tell its size.
  int width = size && size->cols > 0 ? size->cols : 80;
  return std::make_unique<Progress>(&core::stderrWriter(), width, colorful(2));
}

}  // namespace ui
