// Lines (commands 40-43): one pixel per step of the major axis, written as
// white with the mask bit set, whatever the packet's colour.
#include "raster/lines.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "gpu/commands.h"
#include "gpu/packet_fields.h"
#include "gpu/state.h"
#include "raster/raster_path.h"
#include "raster/span_buffer.h"

namespace orvex {

namespace {

// Diagonals of at least this many steps are written in four parts.
constexpr int kDiagonalPartSteps = 48;

// `steps` steps of a line from (x, y) that all lie strictly inside the drawing
// area, so no step needs the bounds test: a horizontal line is one run, any
// other is stepped without branches. The error term wraps in 16 bits as the
// stepper's does (an increment of 32768 is held as -32768).
void plotInside(int x, int y, int sx, int sy, int err, int incMinor, int incBoth, bool xMajor, int steps) {
    if (xMajor && incMinor == 0) {
        // Horizontal: one run.
        const int last = x + sx * (steps - 1);
        std::fill_n(vram + y * kVramWidth + std::min(x, last), steps, VramPixel{0xFFFF});
        return;
    }
    if ((xMajor ? incBoth : incMinor) == 0 && (xMajor ? err >= 0 : err < 0)) {
        // The error term never changes sign: an exact diagonal (x-major with
        // both moves on every step) or a vertical line, one stride per step.
        const int stride = (xMajor ? sy * kVramWidth + sx : sy * kVramWidth);
        VramPixel* p = vram + y * kVramWidth + x;
        if (xMajor && steps >= kDiagonalPartSteps) {
            // A long diagonal in four parts of an odd number of steps, one
            // pixel of each in turn, the last part taking what is left over.
            // With rows 2 KB apart a pixel's cache set is given by its row's
            // parity and its column's 32-pixel group alone, so in order the
            // line's writes miss in one or two sets at a time, and misses to
            // one set are served one after the other. Parts far apart along
            // the line lie in other sets, and their misses overlap. Every
            // pixel is white: the order of the writes changes nothing.
            const int part = (steps / 4 - 1) | 1;
            const ptrdiff_t gap = static_cast<ptrdiff_t>(part) * stride;
            for (int i = 0; i < part; ++i, p += stride) {
                p[0] = 0xFFFF;
                p[gap] = 0xFFFF;
                p[2 * gap] = 0xFFFF;
                p[3 * gap] = 0xFFFF;
            }
            p += 3 * gap;
            steps -= 4 * part;
        }
        for (int i = 0; i < steps; ++i, p += stride) *p = 0xFFFF;
        return;
    }
    for (int i = 0; i < steps; ++i) {
        vram[y * kVramWidth + x] = 0xFFFF;
        const bool both = err >= 0;
        err = wrap16(err + (both ? incBoth : incMinor));
        x += xMajor || both ? sx : 0;
        y += !xMajor || both ? sy : 0;
    }
}

}  // namespace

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
    int32_t first = 0, last = count;  // the steps to visit: [first, last)

    // Bresenham stepping keeps its error term within [2*minor - 2*major,
    // 2*minor) and the position between the two vertices. With the minor
    // extent at most 16384 and major - minor at most 16384 every value the
    // error term takes fits in 16 bits (an increment that wraps still lands
    // on the same sum, the arithmetic being modulo 2^16), so the stepping
    // equals its closed form: the steps that can draw, those whose x and y
    // both lie strictly inside the area, form one range, and the rest are
    // jumped over. Other lines are stepped literally (at most 32767 steps).
    const int32_t major = count;
    const int32_t minor = dx >= dy ? dy : dx;
    if (count <= 0) return;
    // A line whose two vertices lie strictly inside the area keeps every
    // position between them, so every step draws: no range to find, and the
    // fast paths take it without the closed form's divisions.
    if (!raster::scalar() && std::min(x0, x1) >= left && std::max(x0, x1) < drawAreaRight &&
        std::min(y0, y1) >= top && std::max(y0, y1) < drawAreaBottom) {
        plotInside(x0, y0, sx, sy, err, incMinor, incBoth, dx >= dy, count);
        return;
    }
    if (minor >= 0 && minor <= 16384 && major - minor <= 16384) {
        const BresenhamSteps steps(major, minor);
        const bool xMajor = dx >= dy;
        // Step offsets k >= 0 with lo <= c0 + s*k <= hi, half-open.
        const auto within = [](int64_t c0, int s, int64_t lo, int64_t hi, int64_t& begin, int64_t& end) {
            begin = s > 0 ? lo - c0 : c0 - hi;
            end = s > 0 ? hi - c0 + 1 : c0 - lo + 1;
            if (begin < 0) begin = 0;
        };
        int64_t colBegin, colEnd, rowBegin, rowEnd;
        within(x0, sx, left, drawAreaRight - 1, colBegin, colEnd);
        within(y0, sy, top, drawAreaBottom - 1, rowBegin, rowEnd);
        if (colBegin >= colEnd || rowBegin >= rowEnd) return;
        int64_t& minorBegin = xMajor ? rowBegin : colBegin;
        int64_t& minorEnd = xMajor ? rowEnd : colEnd;
        // Moves on the minor axis in step order; past its `minor` moves the
        // line has ended.
        minorBegin = steps.firstStepWithMoves(minorBegin);
        minorEnd = minorEnd > minor ? count : steps.firstStepWithMoves(minorEnd);
        const int64_t begin = std::max(colBegin, rowBegin);
        const int64_t end = std::min<int64_t>({colEnd, rowEnd, count});
        if (begin >= end) return;
        const int64_t moves = steps.minorMoves(begin);
        x = wrap16(static_cast<int32_t>(x0 + sx * (xMajor ? begin : moves)));
        y = wrap16(static_cast<int32_t>(y0 + sy * (xMajor ? moves : begin)));
        err = wrap16(static_cast<int32_t>(steps.errorAfter(begin, moves)));
        first = static_cast<int32_t>(begin);
        last = static_cast<int32_t>(end);
        // Every step of that range draws, so the fast paths drop the test and
        // write an x-major line's rows as runs.
        if (!raster::scalar()) {
            plotInside(x, y, sx, sy, err, incMinor, incBoth, xMajor, last - first);
            return;
        }
    }
    for (int32_t i = first; i < last; ++i) {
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
    const Vertex v0 = decodeVertex(packet[1]);
    const Vertex v1 = decodeVertex(packet[2]);
    plotLine(v0.x, v0.y, v1.x, v1.y);
}

}  // namespace orvex
