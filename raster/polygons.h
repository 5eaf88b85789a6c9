// The flat and Gouraud polygon fillers (raster/polygons.cpp), and the trivial
// reject every polygon filler starts with. Positions are video-memory
// coordinates (the drawing offset already added), colours are colour words
// whose bits 24-31 are ignored. Each filler rejects a polygon that lies wholly
// beyond one edge, outlines it in the span buffer and fills the recorded rows.
#pragma once

#include <algorithm>
#include <cstdint>

#include "gpu/state.h"

namespace orvex {

// Trivial reject: true when all vertices lie beyond the same edge of the
// rectangle [left, right] x [top, bottom], tested right, bottom, left, top.
// Out of line (every filler calls it); plain loops, which GCC compiles to
// one load, compare and branch a vertex.
template <int N>
[[gnu::noinline]] bool allOutside(const int16_t (&xs)[N], const int16_t (&ys)[N], int left, int top, int right,
                                  int bottom) {
    const auto every = [](const int16_t (&c)[N], auto beyond) {
        for (const int16_t v : c)
            if (!beyond(v)) return false;
        return true;
    };
    return every(xs, [right](int x) { return x > right; }) || every(ys, [bottom](int y) { return y > bottom; }) ||
           every(xs, [left](int x) { return x < left; }) || every(ys, [top](int y) { return y < top; });
}

template <int N>
bool outsideDrawArea(const int16_t (&xs)[N], const int16_t (&ys)[N]) {
    return allOutside(xs, ys, drawAreaLeft, drawAreaTop, drawAreaRight, drawAreaBottom);
}

void fillFlatTriangle(int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint32_t color);
void fillFlatQuad(int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t x3, int16_t y3,
                  uint32_t color);
void fillGouraudTriangle(int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint32_t color0,
                         uint32_t color1, uint32_t color2);
void fillGouraudQuad(int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t x3, int16_t y3,
                     uint32_t color0, uint32_t color1, uint32_t color2, uint32_t color3);

}  // namespace orvex
