#pragma once
// A one-line transfer display on a console stream: bytes done, total, rate
// and time left, redrawn a few times a second and cleared at the end.
#include <cstdint>
#include <memory>
#include <string>

#include "core/clock.h"
#include "core/writer.h"

namespace ui {

// "12.0 MiB / 90.0 MiB  13%  4.0 MiB/s  0:19 left". A total of 0 means
// unknown (only bytes and rate); a rate of 0 leaves the time left out.
std::string progressLine(uint64_t done, uint64_t total, double bytesPerSecond);

// Sizes for people: "512 B", "1.5 KiB", "90.0 MiB", "1.00 GiB".
std::string byteSize(uint64_t n);

class Progress {
 public:
  // Draws nothing.
  Progress() = default;
  // Draws on out, at most width-1 columns wide; cursor says whether the
  // line may be cleared with an erase sequence or must be blanked with spaces.
  Progress(core::Writer* out, int width, bool cursor, core::Clock& clock = core::realClock());
  ~Progress() { finish(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Records how far the transfer is; redraws when enough time has passed.
  void update(uint64_t done, uint64_t total);
  // Clears the line; later updates draw nothing.
  void finish();

 private:
  void draw(core::Time now);

  core::Writer* out_ = nullptr;
  int width_ = 0;
  bool cursor_ = false;
  core::Clock* clock_ = nullptr;
  core::Time start_{};
  core::Time drawn_{};
  bool started_ = false;
  bool shown_ = false;
  size_t shownWidth_ = 0;
  uint64_t done_ = 0;
  uint64_t total_ = 0;
};

// The display on standard error when that is a console that can take it
// and json is off, else one that draws nothing.
std::unique_ptr<Progress> progressOnStderr(bool json);

}  // namespace ui
