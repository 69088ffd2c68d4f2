#pragma once
// The block-letter logo with its tagline.
#include <optional>

#include "core/clock.h"
#include "core/writer.h"

namespace ui {

// Draws the logo on fd, revealed by an animation when animate is set and
// VELMORANE_NO_ANIMATION is not; a plain line where colour or room is missing.
void banner(int fd, bool animate);

// The drawing for a stream whose colour and width are already known (width
// empty when it cannot be read). Waits between frames go through clock.
void drawBanner(core::Writer& out, bool colourful, std::optional<int> width, bool animate, core::Clock& clock);

}  // namespace ui
