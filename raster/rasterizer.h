// The polygon fillers behind the drawing commands. Positions are video-memory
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
template <int N>
bool allOutside(const int16_t (&xs)[N], const int16_t (&ys)[N], int left, int top, int right, int bottom) {
    return std::all_of(xs, xs + N, [&](int x) { return x > right; }) ||
           std::all_of(ys, ys + N, [&](int y) { return y > bottom; }) ||
           std::all_of(xs, xs + N, [&](int x) { return x < left; }) ||
           std::all_of(ys, ys + N, [&](int y) { return y < top; });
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

// Textured fillers. Triangles take vertices 0, 1, 2; quads take corners A, B,
// C, D, which are a packet's vertices 0, 1, 3, 2 (a closed outline). The staged
// fillers read textureStage with staged coordinates, the direct ones video
// memory at the current texture page with the packet's coordinates.
void fillStagedTriangle(int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t u0, int16_t v0,
                        int16_t u1, int16_t v1, int16_t u2, int16_t v2);
void fillStagedQuad(int16_t xa, int16_t ya, int16_t xb, int16_t yb, int16_t xc, int16_t yc, int16_t xd, int16_t yd,
                    int16_t ua, int16_t va, int16_t ub, int16_t vb, int16_t uc, int16_t vc, int16_t ud, int16_t vd);
void fillDirectTriangle(int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t u0, int16_t v0,
                        int16_t u1, int16_t v1, int16_t u2, int16_t v2);
void fillDirectQuad(int16_t xa, int16_t ya, int16_t xb, int16_t yb, int16_t xc, int16_t yc, int16_t xd, int16_t yd,
                    int16_t ua, int16_t va, int16_t ub, int16_t vb, int16_t uc, int16_t vc, int16_t ud, int16_t vd);

}  // namespace orvex
