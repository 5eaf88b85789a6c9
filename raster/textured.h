// The textured polygon fillers (raster/textured.cpp). Positions are video-memory
// coordinates (the drawing offset already added). Each filler rejects a polygon
// that lies wholly beyond one edge of the drawing area, outlines it in the span
// buffer and fills the recorded rows with texels.
#pragma once

#include <cstdint>

namespace orvex {

// Triangles take vertices 0, 1, 2; quads take corners A, B,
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
