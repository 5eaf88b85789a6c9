// The span buffer: the one work area through which every filled polygon is drawn.
// A filler empties it, walks each edge of its polygon with one of the walkers,
// and then fills the rows it recorded. The walkers do all polygon clipping: they
// record only rows and columns inside the drawing area.
#pragma once

#include <cstdint>

#include "gpu/state.h"

namespace orvex {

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

}  // namespace orvex
