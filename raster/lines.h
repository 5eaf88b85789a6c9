// Single lines: a pixel stepper over 16-bit video-memory coordinates.
#pragma once

#include <cstdint>

namespace orvex {

// Steps from (x0, y0) towards (x1, y1), writing 0xFFFF at every position
// strictly inside the drawing area. The end point itself is never drawn.
void plotLine(int16_t x0, int16_t y0, int16_t x1, int16_t y1);

}  // namespace orvex
