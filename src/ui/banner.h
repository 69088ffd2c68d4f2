#pragma once
// The block-letter logo with its tagline.
namespace ui {

// Draws the logo on fd, revealed by an animation when animate is set and
// VELMORANE_NO_ANIMATION is not; a plain line where colour or room is missing.
void banner(int fd, bool animate);

}  // namespace ui
