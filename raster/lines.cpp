// Lines (commands 40-43): one pixel per step of the major axis, written as
// white with the mask bit set, whatever the packet's colour.
#include "raster/lines.h"

#include <cstdlib>

#include "gpu/commands.h"
#include "gpu/state.h"

namespace orvex {

void plotLine(int16_t x0, int16_t y0, int16_t x1, int16_t y1) {
    // Every working value is a 16-bit quantity and wraps as one; for extents
    // below 16384 nothing wraps.
    const int16_t dx = wrap16(std::abs(x1 - x0));
    const int16_t dy = wrap16(std::abs(y1 - y0));
    const int16_t sx = x0 > x1 ? -1 : 1;
    const int16_t sy = y0 > y1 ? -1 : 1;

    int16_t count, err, incMinor, incBoth;
    int16_t stepX, stepY;  // the move taken when err < 0: along the major axis only
    if (dx >= dy) {
        count = dx;
        err = wrap16(2 * dy - dx);
        incMinor = wrap16(2 * dy);
        incBoth = wrap16(2 * (dy - dx));
        stepX = sx;
        stepY = 0;
    } else {
        count = dy;
        err = wrap16(2 * dx - dy);
        incMinor = wrap16(2 * dx);
        incBoth = wrap16(2 * (dx - dy));
        stepX = 0;
        stepY = sy;
    }

    // Strictly inside: the drawing area's own border is never drawn. An area
    // less than three pixels across has no interior, and stepping through it
    // would change nothing.
    const int32_t left = drawAreaLeft + 1, top = drawAreaTop + 1;
    const uint32_t width = static_cast<uint32_t>(drawAreaRight - left);
    const uint32_t height = static_cast<uint32_t>(drawAreaBottom - top);
    if (drawAreaRight - left <= 0 || drawAreaBottom - top <= 0) return;
    int16_t x = x0, y = y0;
    for (int32_t i = 0; i < count; ++i) {
        if (static_cast<uint32_t>(x - left) < width && static_cast<uint32_t>(y - top) < height)
            vram[y * kVramWidth + x] = 0xFFFF;
        if (err < 0) {
            err = wrap16(err + incMinor);
            x = wrap16(x + stepX);
            y = wrap16(y + stepY);
        } else {
            err = wrap16(err + incBoth);
            x = wrap16(x + sx);
            y = wrap16(y + sy);
        }
    }
}

void cmdLine(const uint32_t* packet) {
    const uint32_t v0 = packet[1];
    const uint32_t v1 = packet[2];
    plotLine(wrap16(low16(v0) + drawOffsetX), wrap16(high16(v0) + drawOffsetY), wrap16(low16(v1) + drawOffsetX),
             wrap16(high16(v1) + drawOffsetY));
}

}  // namespace orvex
