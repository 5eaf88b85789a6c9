// Flat and Gouraud-shaded triangles and quads (commands 20-23, 28-2B, 30-3F).
// The Gouraud-textured commands are drawn as plain Gouraud polygons: their
// texture words are never read and the texture state is left alone.
#include <algorithm>

#include "gpu/commands.h"
#include "gpu/packet_fields.h"
#include "gpu/state.h"
#include "gpu/trace.h"
#include "raster/raster_path.h"
#include "raster/polygons.h"
#include "raster/span_buffer.h"

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define ORVEX_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define ORVEX_WIDE_VECTORS
#endif

namespace orvex {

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

// The Gouraud pixel of three 16.16 components: their integer parts.
inline VramPixel gouraudPixel(int32_t r, int32_t g, int32_t b) {
    return static_cast<VramPixel>(((b >> 6) & 0x7C00) | ((g >> 11) & 0x3E0) | ((r >> 16) & 0x1F));
}

struct PlainDivision {
    static int32_t divide(int32_t n, int32_t d) { return n / d; }
};
struct RowDivision {
    static int32_t divide(int32_t n, int32_t d) { return raster::divideRow(n, d); }
};

// Every recorded row, both ends included, with the colour components stepped
// linearly from the row's left end. The scalar reference divides with '/';
// the fast paths take the exact reciprocal division, which gives the same
// increments.
// One recorded row: its ends and the colour components at its left end with
// their per-pixel increments.
struct GouraudRow {
    int left, right;
    int32_t r, g, b;
    int32_t dr, dg, db;
};

// Row y's set-up; false for a row with nothing recorded.
template <typename Division>
inline bool gouraudRow(const SpanBuffer& s, int y, GouraudRow& row) {
    row.left = s.spanLeft[y];
    row.right = s.spanRight[y];
    if (row.left > row.right) return false;
    const int width = row.right == row.left ? 1 : row.right - row.left;
    row.r = s.spanLeftR[y];
    row.g = s.spanLeftG[y];
    row.b = s.spanLeftB[y];
    row.dr = Division::divide(s.spanRightR[y] - row.r, width);
    row.dg = Division::divide(s.spanRightG[y] - row.g, width);
    row.db = Division::divide(s.spanRightB[y] - row.b, width);
    return true;
}

// n pixels of a row from its left end, one at a time.
inline void gouraudRun(VramPixel* out, int n, GouraudRow row) {
    for (int x = 0; x < n; ++x) {
        out[x] = gouraudPixel(row.r, row.g, row.b);
        row.r += row.dr;
        row.g += row.dg;
        row.b += row.db;
    }
}

template <typename Division>
ORVEX_WIDE_VECTORS void fillGouraudSpans() {
    const SpanBuffer& s = spanBuffer;
    GouraudRow row;
    for (int y = s.spanTop; y <= s.spanBottom; ++y) {
        if (!gouraudRow<Division>(s, y, row)) continue;
        gouraudRun(vram + y * kVramWidth + row.left, row.right - row.left + 1, row);
    }
}

#if ORVEX_RASTER_X86
// Eight pixels per store: lane k holds the components of pixel j + k of the
// row, left + (j + k) * increment (the products and sums wrap, as the scalar
// additions do, and the shifts are arithmetic like theirs). A row of at least
// eight pixels ends with a store that overlaps the one before it, writing the
// same values again, so rows of any such width take whole stores; rows of four
// to seven pixels take two overlapping stores of four, shorter ones go pixel
// by pixel.
ORVEX_TARGET_AVX2 inline __m128i gouraudPixels8(__m256i r, __m256i g, __m256i b) {
    const __m256i p =
        _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(_mm256_srai_epi32(b, 6), _mm256_set1_epi32(0x7C00)),
                                        _mm256_and_si256(_mm256_srai_epi32(g, 11), _mm256_set1_epi32(0x3E0))),
                        _mm256_and_si256(_mm256_srai_epi32(r, 16), _mm256_set1_epi32(0x1F)));
    // Every lane is at most 0x7FFF, so the saturating pack is exact; it packs
    // within 128-bit halves, and the permute puts the eight pixels in order.
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi32(p, p), 0x08));
}

ORVEX_TARGET_AVX2 void fillGouraudSpansAvx2() {
    const SpanBuffer& s = spanBuffer;
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    GouraudRow row;
    for (int y = s.spanTop; y <= s.spanBottom; ++y) {
        if (!gouraudRow<RowDivision>(s, y, row)) continue;
        VramPixel* out = vram + y * kVramWidth + row.left;
        const int n = row.right - row.left + 1;
        if (n < 4) {
            gouraudRun(out, n, row);
            continue;
        }
        const int32_t r = row.r, g = row.g, b = row.b, dr = row.dr, dg = row.dg, db = row.db;
        const __m256i vdr = _mm256_set1_epi32(dr), vdg = _mm256_set1_epi32(dg), vdb = _mm256_set1_epi32(db);
        const __m256i vr = _mm256_add_epi32(_mm256_set1_epi32(r), _mm256_mullo_epi32(lane, vdr));
        const __m256i vg = _mm256_add_epi32(_mm256_set1_epi32(g), _mm256_mullo_epi32(lane, vdg));
        const __m256i vb = _mm256_add_epi32(_mm256_set1_epi32(b), _mm256_mullo_epi32(lane, vdb));
        if (n < 8) {
            // Pixels 0-3 and n-4 to n-1: two stores of four that overlap.
            const __m256i k = _mm256_set1_epi32(n - 4);
            const __m128i first = gouraudPixels8(vr, vg, vb);
            const __m128i last = gouraudPixels8(_mm256_add_epi32(vr, _mm256_mullo_epi32(k, vdr)),
                                                _mm256_add_epi32(vg, _mm256_mullo_epi32(k, vdg)),
                                                _mm256_add_epi32(vb, _mm256_mullo_epi32(k, vdb)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), first);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + n - 4), last);
            continue;
        }
        __m256i cr = vr, cg = vg, cb = vb;
        const __m256i eight = _mm256_set1_epi32(8);
        const __m256i sr = _mm256_mullo_epi32(eight, vdr), sg = _mm256_mullo_epi32(eight, vdg),
                      sb = _mm256_mullo_epi32(eight, vdb);
        int j = 0;
        for (; j + 8 < n; j += 8) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), gouraudPixels8(cr, cg, cb));
            cr = _mm256_add_epi32(cr, sr);
            cg = _mm256_add_epi32(cg, sg);
            cb = _mm256_add_epi32(cb, sb);
        }
        // The last store, overlapping the one before.
        const __m256i k = _mm256_set1_epi32(n - 8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n - 8),
                         gouraudPixels8(_mm256_add_epi32(vr, _mm256_mullo_epi32(k, vdr)),
                                        _mm256_add_epi32(vg, _mm256_mullo_epi32(k, vdg)),
                                        _mm256_add_epi32(vb, _mm256_mullo_epi32(k, vdb))));
    }
}
#endif

void fillGouraud() {
#if ORVEX_RASTER_X86
    if (raster::avx2()) return fillGouraudSpansAvx2();
#endif
    if (raster::scalar()) return fillGouraudSpans<PlainDivision>();
    fillGouraudSpans<RowDivision>();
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
    fillGouraud();
}

void fillGouraudQuad(int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t x3, int16_t y3,
                     uint32_t color0, uint32_t color1, uint32_t color2, uint32_t color3) {
    if (outsideDrawArea({x0, x1, x2, x3}, {y0, y1, y2, y3})) return;
    resetSpans();
    walkEdgeColor(x0, y0, x1, y1, color0, color1);
    walkEdgeColor(x1, y1, x3, y3, color1, color3);
    walkEdgeColor(x3, y3, x2, y2, color3, color2);
    walkEdgeColor(x2, y2, x0, y0, color2, color0);
    fillGouraud();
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
