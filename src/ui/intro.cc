/*
 * Plays the greeting as a small simulation: each step moves the falling cells and drifting
 * particles, and each render paints them on a grid and packs two rows into one text line. The
 * scene first waits for the last cell to land, then runs the band across the word and reports its
 * end. The player only paces the frames and writes them, each over the one before. Streams without
 * colour, known width or room get one plain message instead.
 */
#include "ui/intro.h"

#include <cmath>

#include "core/env.h"
#include "core/format.h"
#include "platform/terminal.h"
#include "ui/cursor.h"
#include "ui/letters.h"

namespace ui {

namespace {
constexpr const char* word = "VELMORANE";
constexpr Rgb particle = {62, 80, 154, 61};
constexpr int lines = IntroScene::rows / 2;

// Frames at a fixed period: each wait ends at start + k periods, so a slow
// frame shortens the next wait instead of pushing every later frame back.
class Ticker {
 public:
  Ticker(core::Clock& clock, core::Duration period) : clock_(clock), period_(period), next_(clock.now()) {}
  void wait() {
    // Advances by the period, not from the current time; a deadline already past means no sleep,
    // so late frames catch up.
    next_ += std::chrono::duration_cast<core::Time::duration>(period_);
    core::Time now = clock_.now();
    if (next_ > now) clock_.sleep(next_ - now);
  }

 private:
  core::Clock& clock_;
  core::Duration period_;
  core::Time next_;
};

}  // namespace

IntroScene::IntroScene(std::mt19937& random) : random_(random) {
  Grid grid = pixels(word);
  gridWidth_ = static_cast<int>(grid[0].size());
  // Two free columns on each side of the word: nine letters of six columns make 54, so the canvas
  // is 58 wide.
  width_ = gridWidth_ + 4;
  for (int k = 0; k < 5; k++)
    for (int c = 0; c < gridWidth_; c++)
      if (grid[k][c]) {
        double y = -14 * uniform();
        double delay = 0.9 * uniform();
        // Glyph row k lands on canvas row k + 14, and the start y lies above the canvas, so a cell
        // enters from the top.
        fallers_.push_back({c + 2, k + 14, y, 0, delay, false});
      }
  for (int i = 0; i < width_ / 2; i++) {
    double x = uniform() * width_;
    double y = uniform() * rows;
    flakes_.push_back({x, y, 4 + uniform() * 6});
  }
}

double IntroScene::uniform() { return std::generate_canonical<double, 53>(random_); }

bool IntroScene::allLanded() const {
  for (const Faller& f : fallers_)
    if (!f.landed) return false;
  return true;
}

bool IntroScene::step() {
  t_ += frameSeconds;
  for (Flake& p : flakes_) {
    p.y += p.v / 30;
    if (p.y >= rows) {
      p.y = 0;
      p.x = uniform() * width_;
    }
  }
  for (Faller& f : fallers_) {
    if (f.landed || f.delay > t_) continue;
    // Speed grows by 2 rows per second each frame. A fall of 32 rows, from -14 to 18, takes 31
    // frames, since 31 * 32 / 30 is the first such sum to reach 32.
    f.v += 2;
    f.y += f.v / 30;
    if (f.y >= f.ty) f.landed = true;
  }
  // A negative landedAt_ means cells are still falling; the time is recorded once and starts the
  // band.
  if (landedAt_ < 0 && allLanded()) landedAt_ = t_;
  if (landedAt_ >= 0) {
    // The band moves 140 columns per second. With a 54-column word it must exceed 68, which
    // happens 15 frames after the last landing.
    sweep_ = static_cast<int>(140 * (t_ - landedAt_));
    if (sweep_ > gridWidth_ + 14) return false;
  }
  return true;
}

void IntroScene::finish() {
  flakes_.clear();
  // A negative sweep switches the band off in paint, leaving the plain gradient.
  sweep_ = -10;
}

IntroScene::Canvas IntroScene::paint() const {
  Canvas canvas(rows, std::vector<std::optional<Rgb>>(static_cast<size_t>(width_)));
  for (const Flake& p : flakes_) {
    int row = static_cast<int>(p.y), col = static_cast<int>(p.x);
    if (col >= 0 && col < width_ && row >= 0 && row < rows) canvas[row][col] = particle;
  }
  // Painted after the particles, so the word's cells cover them.
  for (const Faller& f : fallers_) {
    if (f.landed) {
      bool band = sweep_ >= 0 && f.x >= sweep_ - 2 && f.x <= sweep_ + 2;
      // Uses the target row, because y may have overshot it in the landing frame.
      canvas[f.ty][f.x] = band ? highlightColour() : gradientStop(4 * (f.x - 2) / (width_ - 4));
    } else if (t_ >= f.delay) {
      // Truncation is towards zero, so a cell at -0.5 already shows in row 0.
      int row = static_cast<int>(std::trunc(f.y));
      if (row >= 0 && row < rows) canvas[row][f.x] = highlightColour();
    }
  }
  return canvas;
}

std::string IntroScene::render(bool first) const {
  Canvas canvas = paint();
  std::string text;
  if (!first) text += core::format("\033[%dA", lines);
  for (int r = 0; r < rows; r += 2) {
    // Erases the line before redrawing it, so nothing of the earlier frame remains.
    text += "\r\033[2K  ";
    for (int c = 0; c < width_; c++) {
      const auto& top = canvas[r][c];
      const auto& bottom = canvas[r + 1][c];
      if (!top && !bottom) {
        text += ' ';
      } else if (top && !bottom) {
        text += sgr(38, *top) + "▀" + reset;
      } else if (!top) {
        text += sgr(38, *bottom) + "▄" + reset;
      } else if (*top == *bottom) {
        text += sgr(38, *top) + "█" + reset;
      } else {
        // One character carries two colours: the foreground fills the upper half and the
        // background the lower.
        text += sgr(38, *top) + sgr(48, *bottom) + "▀" + reset;
      }
    }
    text += "\n";
  }
  return text;
}

void playIntro(core::Writer& out, const IntroOptions& opts, const std::string& version, core::Clock& clock,
               std::mt19937& random) {
  int gridWidth = static_cast<int>(pixels(word)[0].size());
  // The limit is 62 columns, while a drawn line takes 60: two leading spaces and the canvas. A
  // wrapped line would make the cursor move up too few rows. The width is tested for presence
  // before it is read.
  if (!opts.colourful || !opts.width || *opts.width < gridWidth + 8 || opts.animationsOff) {
    out.write(core::format("\nVelmorane %s is installed. Run `velmorane` to get started.\n", version));
    return;
  }
  IntroScene scene(random);
  HiddenCursor hidden(out, "\n");
  Ticker ticker(clock, std::chrono::nanoseconds(33'333'333));
  bool first = true;
  for (;;) {
    out.write(scene.render(first));
    first = false;
    ticker.wait();
    if (!scene.step()) break;
  }
  scene.finish();
  out.write(scene.render(false));
  std::string accent = fg(2, 4, false);
  out.write(core::format("\n  %s✓%s Velmorane %s is installed.\n  Run %svelmorane%s to get started.\n\n", accent, reset,
                         version, accent, reset));
}

void intro(const std::string& version) {
  IntroOptions opts;
  opts.colourful = colorful(1);
  // An unreadable size leaves the width empty, which selects the plain message.
  if (auto size = platform::terminalSize(1)) opts.width = size->cols;
  opts.animationsOff = core::envSet("VELMORANE_NO_ANIMATION");
  core::FdWriter out(1);
  std::mt19937 random{std::random_device{}()};
  playIntro(out, opts, version, core::realClock(), random);
}

}  // namespace ui
