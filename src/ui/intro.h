#pragma once
// The after-install greeting: the logo's cells fall into place under
// gravity, a bright band sweeps across, and a two-line message follows.
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/writer.h"
#include "ui/colour.h"

namespace ui {

// Plays the greeting on standard output, or prints the plain message where
// colour, room or animations are missing.
void intro(const std::string& version);

struct IntroOptions {
  bool colourful = false;
  std::optional<int> width;  // empty when it cannot be read
  bool animationsOff = false;
};

// The greeting for a stream whose properties are already known; frames are
// paced through clock and every random number comes from random.
void playIntro(core::Writer& out, const IntroOptions& opts, const std::string& version, core::Clock& clock,
               std::mt19937& random);

// The whole animation as a value, advanced one frame at a time, so its
// rules can be checked without a console.
class IntroScene {
 public:
  static constexpr int rows = 22;
  static constexpr double frameSeconds = 1.0 / 30;

  explicit IntroScene(std::mt19937& random);

  int width() const { return width_; }
  // Moves every particle and faller by one frame; false once the band has
  // passed the end of the word.
  bool step();
  // Drops the particles and the band for the final picture.
  void finish();
  // One frame: a cursor move back up (unless first) and eleven lines.
  std::string render(bool first) const;

  bool allLanded() const;
  int sweep() const { return sweep_; }

 private:
  struct Faller {
    int x, ty;
    double y, v, delay;
    bool landed;
  };
  struct Flake {
    double x, y, v;
  };
  using Canvas = std::vector<std::vector<std::optional<Rgb>>>;

  double uniform();
  Canvas paint() const;

  std::mt19937& random_;
  int gridWidth_ = 0;
  int width_ = 0;
  std::vector<Faller> fallers_;
  std::vector<Flake> flakes_;
  double t_ = 0;
  double landedAt_ = -1;
  int sweep_ = -10;
};

}  // namespace ui
