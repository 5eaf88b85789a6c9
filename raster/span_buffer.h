// The span buffer: the one work area through which every filled polygon is drawn.
// A filler empties it, walks each edge of its polygon with one of the walkers,
// and then fills the rows it recorded. The walkers do all polygon clipping: they
// record only rows and columns inside the drawing area.
#pragma once

#include <cstdint>

#include "gpu/state.h"

namespace orvex {

// 16.16 attributes are stepped with wrapping 32-bit additions, as the
// processor's own integer unit does.
constexpr int32_t addWrap(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t subWrap(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Per video-memory row, the smallest and largest x recorded and the attributes
// (16.16 fixed point) of the points that set them, plus the range of rows the
// polygon covers. A row is empty while spanLeft > spanRight.
struct SpanBuffer {
    int16_t spanLeft[kVramHeight];   // 1024 when empty
    int16_t spanRight[kVramHeight];  // -1 when empty
    int16_t spanTop;                 // 512 when empty
    int16_t spanBottom;              // 0 when empty
    // Colour components (5-bit intensities in 16.16) at each end of a row;
    // written only by walkEdgeColor and never emptied.
    int32_t spanLeftR[kVramHeight];
    int32_t spanLeftG[kVramHeight];
    int32_t spanLeftB[kVramHeight];
    int32_t spanRightR[kVramHeight];
    int32_t spanRightG[kVramHeight];
    int32_t spanRightB[kVramHeight];
    // Texture coordinates (texel positions in 16.16) at each end of a row;
    // written only by walkEdgeUV and never emptied.
    int32_t spanLeftU[kVramHeight];
    int32_t spanLeftV[kVramHeight];
    int32_t spanRightU[kVramHeight];
    int32_t spanRightV[kVramHeight];
};

inline constexpr int16_t kSpanLeftEmpty = 1024;
inline constexpr int16_t kSpanRightEmpty = -1;

extern SpanBuffer spanBuffer;

// Closed form of Bresenham stepping along `major` steps with `minor` moves on
// the other axis, for 0 <= minor <= major and major > 0. With the error term
// starting at 2*minor - major and a minor move on every step taken while it is
// not negative, the error after k steps is e0 + 2*minor*k - 2*major*m(k),
// where m(k) minor moves have been made, and it always lies in
// [2*minor - 2*major, 2*minor). That pins m(k) = floor((e0 + 2*minor*(k-1)) /
// (2*major)) + 1 for k >= 1. The walkers and the line stepper use it to jump
// over the steps that cannot record or draw anything.
struct BresenhamSteps {
    int64_t e0, twoMajor, twoMinor;

    constexpr BresenhamSteps(int64_t major, int64_t minor)
        : e0(2 * minor - major), twoMajor(2 * major), twoMinor(2 * minor) {}

    static constexpr int64_t floorDiv(int64_t a, int64_t b) {  // b > 0
        return a >= 0 ? a / b : -((-a + b - 1) / b);
    }

    // Minor moves made by the first k steps.
    constexpr int64_t minorMoves(int64_t k) const { return k <= 0 ? 0 : floorDiv(e0 + twoMinor * (k - 1), twoMajor) + 1; }

    // The error term after k steps that made `moves` minor moves.
    constexpr int64_t errorAfter(int64_t k, int64_t moves) const { return e0 + twoMinor * k - twoMajor * moves; }

    // The smallest k >= 0 with minorMoves(k) >= moves; kNever if no step
    // count reaches it (an edge without minor moves).
    static constexpr int64_t kNever = int64_t{1} << 40;
    constexpr int64_t firstStepWithMoves(int64_t moves) const {
        if (moves <= 0) return 0;
        if (twoMinor == 0) return kNever;
        // e0 + 2*minor*(k-1) >= 2*major*(moves-1)
        const int64_t need = twoMajor * (moves - 1) - e0;
        const int64_t k = 1 - floorDiv(-need, twoMinor);  // 1 + ceil(need / twoMinor)
        return k < 1 ? 1 : k;
    }
};

// The rows whose spanLeft/spanRight may differ from their empty values: every
// walk widens this range by the rows it can record, and resetSpans empties just
// these rows. At load the buffer is all zero, so every row counts as touched.
extern int16_t spanTouchedTop;
extern int16_t spanTouchedBottom;

// Empties the buffer: spanTop 512, spanBottom 0, every row empty.
void resetSpans();

// Records the edge from (xStart, yStart) to (xEnd, yEnd), both end points
// included, on rows drawAreaTop..drawAreaBottom.
void walkEdge(int16_t xStart, int16_t yStart, int16_t xEnd, int16_t yEnd);

// Records the edge with colour from colorStart towards colorEnd (colour words:
// red bits 0-7, green 8-15, blue 16-23), on rows strictly inside the drawing
// area's top and bottom; the end point itself is not recorded.
void walkEdgeColor(int16_t xStart, int16_t yStart, int16_t xEnd, int16_t yEnd, uint32_t colorStart,
                   uint32_t colorEnd);

// Records the edge with texture coordinates from (uStart, vStart) towards
// (uEnd, vEnd), with the same rows as walkEdgeColor and without the end point.
void walkEdgeUV(int16_t xStart, int16_t yStart, int16_t xEnd, int16_t yEnd, int16_t uStart, int16_t vStart,
                int16_t uEnd, int16_t vEnd);

// On the Avx2 path, for a polygon whose vertices lie strictly inside the
// drawing area's rows and within its columns (raster/polygon_rows.h): empties
// the buffer and records the closed outline, edges i -> i + 1 (the last back
// to vertex 0) with texture coordinates, leaving exactly what resetSpans and
// walkEdgeUV along each edge in that order leave, except on the last row
// (spanBottom), which stays empty: the textured fillers draw only the rows
// above it. False, with nothing done, for any other polygon or path.
bool walkInsideUV(const int16_t (&xs)[3], const int16_t (&ys)[3], const int16_t (&us)[3], const int16_t (&vs)[3]);
bool walkInsideUV(const int16_t (&xs)[4], const int16_t (&ys)[4], const int16_t (&us)[4], const int16_t (&vs)[4]);

}  // namespace orvex
