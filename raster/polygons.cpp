// Flat and Gouraud-shaded triangles and quads (commands 20-23, 28-2B, 30-3F).
// The Gouraud-textured commands are drawn as plain Gouraud polygons: their
// texture words are never read and the texture state is left alone.
#include <algorithm>

#include "gpu/commands.h"
#include "gpu/state.h"
#include "gpu/trace.h"
#include "raster/rasterizer.h"
#include "raster/span_buffer.h"

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define ORVEX_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define ORVEX_WIDE_VECTORS
#endif

namespace orvex {

Vertex decodeVertex(uint32_t word) {
    return {wrap16(low16(word) + drawOffsetX), wrap16(high16(word) + drawOffsetY)};
}

namespace {

// Every recorded row, spanTop to spanBottom, each from spanLeft to spanRight
// inclusive, in one colour. The row fill is a plain loop that the compiler
// vectorises; where the toolchain can pick a version at load time, a 256-bit
// one is built beside the baseline.
ORVEX_WIDE_VECTORS void fillFlatSpans(VramPixel pixel) {
    const SpanBuffer& s = spanBuffer;
    for (int y = s.spanTop; y <= s.spanBottom; ++y) {
        const int left = s.spanLeft[y];
        const int right = s.spanRight[y];
        if (left > right) continue;
        VramPixel* out = vram + y * kVramWidth;
#pragma GCC unroll 8
        for (int x = left; x <= right; ++x) out[x] = pixel;
    }
}

// Every recorded row, both ends included, with the colour components stepped
// linearly from the row's left end.
ORVEX_WIDE_VECTORS void fillGouraudSpans() {
    const SpanBuffer& s = spanBuffer;
    for (int y = s.spanTop; y <= s.spanBottom; ++y) {
        const int left = s.spanLeft[y];
        const int right = s.spanRight[y];
        if (left > right) continue;
        const int width = right == left ? 1 : right - left;
        int32_t r = s.spanLeftR[y];
        int32_t g = s.spanLeftG[y];
        int32_t b = s.spanLeftB[y];
        const int32_t dr = (s.spanRightR[y] - r) / width;
        const int32_t dg = (s.spanRightG[y] - g) / width;
        const int32_t db = (s.spanRightB[y] - b) / width;
        VramPixel* out = vram + y * kVramWidth;
        for (int x = left; x <= right; ++x) {
            out[x] = static_cast<VramPixel>(((b >> 6) & 0x7C00) | ((g >> 11) & 0x3E0) | ((r >> 16) & 0x1F));
            r += dr;
            g += dg;
            b += db;
        }
    }
}

}  // namespace

void fillFlatTriangle(int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint32_t color) {
    if (outsideDrawArea({x0, x1, x2}, {y0, y1, y2})) return;
    resetSpans();
    walkEdge(x0, y0, x1, y1);
    walkEdge(x0, y0, x2, y2);
    walkEdge(x2, y2, x1, y1);
    fillFlatSpans(toVramPixel(color));
}

void fillFlatQuad(int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t x3, int16_t y3,
                  uint32_t color) {
    // This filler tests against the bounds of video memory, not the drawing
    // area; a quad inside memory but outside the area is walked and clipped.
    if (allOutside({x0, x1, x2, x3}, {y0, y1, y2, y3}, 0, 0, kVramWidth - 1, kVramHeight - 1)) return;
    resetSpans();
    walkEdge(x0, y0, x1, y1);
    walkEdge(x1, y1, x3, y3);
    walkEdge(x3, y3, x2, y2);
    walkEdge(x2, y2, x0, y0);
    fillFlatSpans(toVramPixel(color));
}

void fillGouraudTriangle(int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint32_t color0,
                         uint32_t color1, uint32_t color2) {
    if (outsideDrawArea({x0, x1, x2}, {y0, y1, y2})) return;
    resetSpans();
    walkEdgeColor(x0, y0, x1, y1, color0, color1);
    walkEdgeColor(x0, y0, x2, y2, color0, color2);
    walkEdgeColor(x2, y2, x1, y1, color2, color1);
    fillGouraudSpans();
}

void fillGouraudQuad(int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t x3, int16_t y3,
                     uint32_t color0, uint32_t color1, uint32_t color2, uint32_t color3) {
    if (outsideDrawArea({x0, x1, x2, x3}, {y0, y1, y2, y3})) return;
    resetSpans();
    walkEdgeColor(x0, y0, x1, y1, color0, color1);
    walkEdgeColor(x1, y1, x3, y3, color1, color3);
    walkEdgeColor(x3, y3, x2, y2, color3, color2);
    walkEdgeColor(x2, y2, x0, y0, color2, color0);
    fillGouraudSpans();
}

void cmdFlatTriangle(const uint32_t* packet) {
    gpuTrace(77, "!GPU! P3 F %d,%d %d,%d %d,%d\n", low16(packet[1]), high16(packet[1]), low16(packet[2]),
             high16(packet[2]), low16(packet[3]), high16(packet[3]));
    const Vertex a = decodeVertex(packet[1]);
    const Vertex b = decodeVertex(packet[2]);
    const Vertex c = decodeVertex(packet[3]);
    fillFlatTriangle(a.x, a.y, b.x, b.y, c.x, c.y, packet[0]);
}

void cmdFlatQuad(const uint32_t* packet) {
    const Vertex a = decodeVertex(packet[1]);
    const Vertex b = decodeVertex(packet[2]);
    const Vertex c = decodeVertex(packet[3]);
    const Vertex d = decodeVertex(packet[4]);
    gpuTrace(77, "!GPU! P4 F %d,%d %d,%d %d,%d %d,%d %6x\n", a.x, a.y, b.x, b.y, c.x, c.y, d.x, d.y, packet[0]);
    fillFlatQuad(a.x, a.y, b.x, b.y, c.x, c.y, d.x, d.y, packet[0]);
}

void cmdGouraudTriangle(const uint32_t* packet) {
    const Vertex a = decodeVertex(packet[1]);
    const Vertex b = decodeVertex(packet[3]);
    const Vertex c = decodeVertex(packet[5]);
    fillGouraudTriangle(a.x, a.y, b.x, b.y, c.x, c.y, packet[0], packet[2], packet[4]);
}

void cmdGouraudTexturedTriangle(const uint32_t* packet) {
    const Vertex a = decodeVertex(packet[1]);
    const Vertex b = decodeVertex(packet[4]);
    const Vertex c = decodeVertex(packet[7]);
    fillGouraudTriangle(a.x, a.y, b.x, b.y, c.x, c.y, packet[0], packet[3], packet[6]);
}

void cmdGouraudQuad(const uint32_t* packet) {
    const Vertex a = decodeVertex(packet[1]);
    const Vertex b = decodeVertex(packet[3]);
    const Vertex c = decodeVertex(packet[5]);
    const Vertex d = decodeVertex(packet[7]);
    fillGouraudQuad(a.x, a.y, b.x, b.y, c.x, c.y, d.x, d.y, packet[0], packet[2], packet[4], packet[6]);
}

void cmdGouraudTexturedQuad(const uint32_t* packet) {
    const Vertex a = decodeVertex(packet[1]);
    const Vertex b = decodeVertex(packet[4]);
    const Vertex c = decodeVertex(packet[7]);
    const Vertex d = decodeVertex(packet[10]);
    fillGouraudQuad(a.x, a.y, b.x, b.y, c.x, c.y, d.x, d.y, packet[0], packet[3], packet[6], packet[9]);
}

}  // namespace orvex
