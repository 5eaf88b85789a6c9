// Flat and Gouraud-shaded triangles and quads (commands 20-23, 28-2B, 30-3F).
// The Gouraud-textured commands are drawn as plain Gouraud polygons: their
// texture words are never read and the texture state is left alone.
#include <algorithm>
#include <bit>

#include "gpu/commands.h"
#include "gpu/packet_fields.h"
#include "gpu/state.h"
#include "gpu/trace.h"
#include "raster/polygon_rows.h"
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
// Sixteen Gouraud pixels from the components of the even pixels (32-bit
// lane k: pixel 2k) and their increments. A pixel keeps bits 16-20 of each
// component (what the scalar shifts and masks select), so only the upper
// 16 bits of each lane matter: the even pixel's move down into the lane's
// lower half, the odd pixel's (even + increment) stay in its upper half, and
// the pixel is built in 16-bit lanes, already in order.
//
// No mask is needed: every pixel that is kept has components in
// 0 .. 0x1F0000, so bits 21-31 are clear and each upper half is the 5-bit
// value alone. The vertices' components lie in that range; an edge's point k
// (k <= count) is start + k * trunc((end - start) / count), between start
// and end, and so is a row's pixel k (k <= right - left) between the row's
// ends. Pixels past a row's end, whose components may lie outside, are not
// kept, and each 16-bit lane is computed on its own.
ORVEX_TARGET_AVX2 inline __m256i upperBits16(__m256i even, __m256i odd) {
    return _mm256_blend_epi16(_mm256_srli_epi32(even, 16), odd, 0xAA);
}

ORVEX_TARGET_AVX2 inline __m256i gouraudPixels16(__m256i r, __m256i g, __m256i b, __m256i dr, __m256i dg,
                                                 __m256i db) {
    const __m256i red = upperBits16(r, _mm256_add_epi32(r, dr));
    const __m256i green = upperBits16(g, _mm256_add_epi32(g, dg));
    const __m256i blue = upperBits16(b, _mm256_add_epi32(b, db));
    return _mm256_or_si256(_mm256_or_si256(red, _mm256_slli_epi16(green, 5)), _mm256_slli_epi16(blue, 10));
}

// Eight rows' increments of one component: (right - left) / width, by the
// single-precision division (raster_path.h). A row with pixels has both ends'
// components in 0 .. 0x1F0000 (see upperBits16), so |right - left| < 2^21.
ORVEX_TARGET_AVX2 inline __m256i rowIncrements8(__m256i left, __m256i right, __m256 reciprocals) {
    return raster::divideSingle(_mm256_sub_epi32(right, left), reciprocals);
}

// The same from the span buffer's arrays, stored at `out`.
ORVEX_TARGET_AVX2 inline void rowIncrements8(const int32_t* leftEnd, const int32_t* rightEnd, __m256 reciprocals,
                                             int32_t* out) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                       rowIncrements8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(leftEnd)),
                                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rightEnd)), reciprocals));
}

// The components of a row's pixels 0, 2, ..., 14 (lane k: pixel 2k) from its
// left end's and their increment: left + 2k * increment (the products and
// sums wrap as the scalar additions do).
ORVEX_TARGET_AVX2 inline __m256i evenPixels(int32_t left, __m256i increment) {
    return _mm256_add_epi32(_mm256_set1_epi32(left),
                            _mm256_mullo_epi32(_mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14), increment));
}

// Sixteen pixels at `at` from the components of the even ones, those of the
// 16-bit lanes in `keep` stored and the others written back as they were read
// (the pixels past a row's end; rows 512-519 of storage keep that inside video
// memory).
ORVEX_TARGET_AVX2 inline void blendPixels16(VramPixel* out, __m256i keep, __m256i r, __m256i g, __m256i b, __m256i dr,
                                            __m256i dg, __m256i db) {
    __m256i* const at = reinterpret_cast<__m256i*>(out);
    _mm256_storeu_si256(at, _mm256_blendv_epi8(_mm256_loadu_si256(at), gouraudPixels16(r, g, b, dr, dg, db), keep));
}

// One row of n pixels from its left end's components and their increments:
// sixteen pixels per store, and a last part of the row shorter than sixteen
// blended into the pixels already there.
ORVEX_TARGET_AVX2 inline void gouraudRowAvx2(VramPixel* out, int n, int32_t r0, int32_t g0, int32_t b0, int32_t incR,
                                             int32_t incG, int32_t incB) {
    const __m256i lane16 = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m256i dr = _mm256_set1_epi32(incR), dg = _mm256_set1_epi32(incG), db = _mm256_set1_epi32(incB);
    __m256i r = evenPixels(r0, dr), g = evenPixels(g0, dg), b = evenPixels(b0, db);
    int j = 0;
    if (n >= 16) {
        const __m256i dr16 = _mm256_slli_epi32(dr, 4), dg16 = _mm256_slli_epi32(dg, 4), db16 = _mm256_slli_epi32(db, 4);
        for (; j + 16 <= n; j += 16) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), gouraudPixels16(r, g, b, dr, dg, db));
            r = _mm256_add_epi32(r, dr16);
            g = _mm256_add_epi32(g, dg16);
            b = _mm256_add_epi32(b, db16);
        }
    }
    if (j < n)
        blendPixels16(out + j, _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<int16_t>(n - j)), lane16), r, g, b,
                      dr, dg, db);
}

// A row of more than sixteen pixels: gouraudRowAvx2's stores, the last part
// (1-16 pixels) always blended, with no trip count worked out first.
ORVEX_TARGET_AVX2 inline void gouraudLongRowAvx2(VramPixel* out, int n, int32_t r0, int32_t g0, int32_t b0,
                                                 int32_t incR, int32_t incG, int32_t incB) {
    const __m256i lane16 = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m256i dr = _mm256_set1_epi32(incR), dg = _mm256_set1_epi32(incG), db = _mm256_set1_epi32(incB);
    const __m256i dr16 = _mm256_slli_epi32(dr, 4), dg16 = _mm256_slli_epi32(dg, 4), db16 = _mm256_slli_epi32(db, 4);
    __m256i r = evenPixels(r0, dr), g = evenPixels(g0, dg), b = evenPixels(b0, db);
    // The first sixteen, then (rows of more than 32) the whole blocks before
    // the last part.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), gouraudPixels16(r, g, b, dr, dg, db));
    int j = 16;
    if (n > 32) [[unlikely]] {
        for (; n - j > 16; j += 16) {
            r = _mm256_add_epi32(r, dr16);
            g = _mm256_add_epi32(g, dg16);
            b = _mm256_add_epi32(b, db16);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), gouraudPixels16(r, g, b, dr, dg, db));
        }
    }
    blendPixels16(out + j, _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<int16_t>(n - j)), lane16),
                  _mm256_add_epi32(r, dr16), _mm256_add_epi32(g, dg16), _mm256_add_epi32(b, db16), dr, dg, db);
}

// A row of at most sixteen pixels, its count in both 16-bit halves of
// `counts`, in one blended store (gouraudRowAvx2's last part), with no branch.
ORVEX_TARGET_AVX2 inline void gouraudShortRowAvx2(VramPixel* out, int32_t counts, int32_t r0, int32_t g0, int32_t b0,
                                                  int32_t incR, int32_t incG, int32_t incB) {
    const __m256i lane16 = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m256i dr = _mm256_set1_epi32(incR), dg = _mm256_set1_epi32(incG), db = _mm256_set1_epi32(incB);
    blendPixels16(out, _mm256_cmpgt_epi16(_mm256_set1_epi32(counts), lane16), evenPixels(r0, dr), evenPixels(g0, dg),
                  evenPixels(b0, db), dr, dg, db);
}

// The pair at at[0], at[1] in the even and the odd lanes.
ORVEX_TARGET_AVX2 inline __m256i alternateLanes(const int32_t* at) {
    return _mm256_castpd_si256(_mm256_broadcast_sd(reinterpret_cast<const double*>(at)));
}

// Two rows of at most eight pixels each, the first at `first`, the second
// at `second`, from their components at r[0], r[1] and so on and their pixel
// counts at counts[0], counts[1] (each count in both 16-bit halves; an empty
// row's count is negative): the row of gouraudRowAvx2 for both rows at once,
// lanes 2k and 2k + 1 holding pixel 2k of the first and of the second row,
// then the first row's pixels moved to the low 128 bits and the second's to
// the high ones. The first row is stored first: where its eight pixels reach
// into the next storage row, it writes back what it read there, and the
// second row's store comes after it.
ORVEX_TARGET_AVX2 inline void gouraudRowPairAvx2(VramPixel* first, VramPixel* second, const int32_t* counts,
                                                 const int32_t* r, const int32_t* g, const int32_t* b,
                                                 const int32_t* incR, const int32_t* incG, const int32_t* incB) {
    const __m256i even = _mm256_setr_epi32(0, 0, 2, 2, 4, 4, 6, 6);
    const __m256i byRow = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i dr = alternateLanes(incR), dg = alternateLanes(incG), db = alternateLanes(incB);
    const __m256i pixels = gouraudPixels16(_mm256_add_epi32(alternateLanes(r), _mm256_mullo_epi32(even, dr)),
                                           _mm256_add_epi32(alternateLanes(g), _mm256_mullo_epi32(even, dg)),
                                           _mm256_add_epi32(alternateLanes(b), _mm256_mullo_epi32(even, db)), dr, dg, db);
    const __m256i lane = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i keep = _mm256_cmpgt_epi16(_mm256_permutevar8x32_epi32(alternateLanes(counts), byRow), lane);
    __m128i* const at0 = reinterpret_cast<__m128i*>(first);
    __m128i* const at1 = reinterpret_cast<__m128i*>(second);
    const __m256i under = _mm256_setr_m128i(_mm_loadu_si128(at0), _mm_loadu_si128(at1));
    const __m256i blended = _mm256_blendv_epi8(under, _mm256_permutevar8x32_epi32(pixels, byRow), keep);
    _mm_storeu_si128(at0, _mm256_castsi256_si128(blended));
    _mm_storeu_si128(at1, _mm256_extracti128_si256(blended, 1));
}

// The fast fill in two passes. The first sets up eight rows at a time: ends,
// widths and the three increments of each row from one vector load per
// field, divided by the exact single-precision method (raster_path.h), whose
// quotients equal the '/' operator's for every width 1..1023 and colour
// difference. The second writes each row with gouraudRowAvx2.
ORVEX_TARGET_AVX2 void fillGouraudSpansAvx2() {
    const SpanBuffer& s = spanBuffer;
    const int top = s.spanTop, bottom = s.spanBottom;
    if (top > bottom) return;
    alignas(32) int32_t incR[kVramHeight], incG[kVramHeight], incB[kVramHeight];
    const __m256i one = _mm256_set1_epi32(1);
    for (int y = top; y <= bottom; y += 8) {
        // A block that would pass the last row starts earlier; rows set up
        // twice get the same values.
        const int at = std::min(y, kVramHeight - 8);
        const __m256i left = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.spanLeft + at)));
        const __m256i right = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.spanRight + at)));
        // Width 0 becomes 1, and so does an empty row's, which is not drawn.
        const __m256i width = _mm256_max_epi32(_mm256_sub_epi32(right, left), one);
        const __m256 reciprocals = raster::singleReciprocals(width);
        rowIncrements8(s.spanLeftR + at, s.spanRightR + at, reciprocals, incR + at);
        rowIncrements8(s.spanLeftG + at, s.spanRightG + at, reciprocals, incG + at);
        rowIncrements8(s.spanLeftB + at, s.spanRightB + at, reciprocals, incB + at);
    }

    for (int y = top; y <= bottom; ++y) {
        const int left = s.spanLeft[y];
        const int right = s.spanRight[y];
        if (left > right) continue;
        gouraudRowAvx2(vram + y * kVramWidth + left, right - left + 1, s.spanLeftR[y], s.spanLeftG[y], s.spanLeftB[y],
                       incR[y], incG[y], incB[y]);
    }
}

// The colour components of four colour words at bits 16-20, as walkEdgeColor
// takes them.
ORVEX_TARGET_AVX2 inline void colorComponents(__m128i c, __m128i (&out)[3]) {
    const __m128i mask = _mm_set1_epi32(0x1F0000);
    out[0] = _mm_and_si128(_mm_slli_epi32(c, 13), mask);
    out[1] = _mm_and_si128(_mm_slli_epi32(c, 5), mask);
    out[2] = _mm_and_si128(_mm_srli_epi32(c, 3), mask);
}

constexpr int kSmallRows = 64;  // the most rows a polygon on this path may cover

// Four lane numbers (0..3) packed as a shuffle's selector: lane i takes
// lane (order >> 2i) & 3.
constexpr int lanes(int a, int b, int c, int d) { return a | (b << 2) | (c << 4) | (d << 6); }

// A Gouraud polygon inside the drawing area (raster/polygon_rows.h), from its
// vertices packed as verticesInside takes them (the drawing offset added) and
// their colour words, lane i vertex i's; edge i runs from vertex kFrom's lane i
// to kTo's lane i in the walk's order (a lane past the N edges from a vertex to
// itself, which has no points): eight rows at a time, their ends and end
// colours from every edge in registers, then their increments by the exact
// division and their pixels, with no span buffer in between. The rows, ends
// and colours are those the walk would record, so the pixels are the span
// fill's. The span buffer is left alone (every filler empties it before
// walking). False, with nothing drawn, for any other polygon. Out of line: the
// packet's and the arrays' entries share it.
template <int N, int kFrom, int kTo>
[[gnu::noinline]] ORVEX_TARGET_AVX2 bool fillGouraudInsideAvx2(__m128i vertices, __m128i colorWords) {
    int top, bottom;
    if (!raster::verticesInside(vertices, top, bottom) || bottom - top >= kSmallRows) return false;
    // x from the low halves, y from the high ones, sign-extended.
    const __m128i vx = _mm_srai_epi32(_mm_slli_epi32(vertices, 16), 16), vy = _mm_srai_epi32(vertices, 16);
    __m128i components[3];
    colorComponents(colorWords, components);
    const __m128i start[] = {_mm_shuffle_epi32(components[0], kFrom), _mm_shuffle_epi32(components[1], kFrom),
                             _mm_shuffle_epi32(components[2], kFrom)};
    const __m128i end[] = {_mm_shuffle_epi32(components[0], kTo), _mm_shuffle_epi32(components[1], kTo),
                           _mm_shuffle_epi32(components[2], kTo)};
    raster::InsideEdges<3> edges;
    // The colour components' differences are below 2^21.
    raster::setInsideEdges<3, true>(edges, _mm_shuffle_epi32(vx, kFrom), _mm_shuffle_epi32(vy, kFrom),
                                    _mm_shuffle_epi32(vx, kTo), _mm_shuffle_epi32(vy, kTo), start, end);
    // Every block's set-up first, then the rows, so that the blocks' long
    // dependency chains overlap. The set-up also decides each row's store:
    // rows k and k + 1 (k even) of at most eight pixels each, at least one of
    // them not empty, share one; any other row with pixels is stored alone,
    // in one blended store up to sixteen pixels. The stores go kind by kind,
    // each kind's loop with no test of the row: every store reads the pixels
    // it writes back when it runs, so their order changes nothing.
    // An empty row in a pair has a count below zero, and its left end 1024
    // puts it at the next storage row's first pixels, where its store writes
    // back what it read (those pixels are either its partner's, stored after
    // it, or outside both rows).
    alignas(32) int32_t offset[kSmallRows], count[kSmallRows], pairCount[kSmallRows];
    alignas(32) int32_t value[3][kSmallRows], increment[3][kSmallRows];
    static_assert(kSpanLeftEmpty == kVramWidth);
    uint64_t pairs = 0, shortRows = 0, longRows = 0;  // bit k: that store starts at row k
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i rowOffsets = _mm256_setr_epi32(0, kVramWidth, 2 * kVramWidth, 3 * kVramWidth, 4 * kVramWidth,
                                                 5 * kVramWidth, 6 * kVramWidth, 7 * kVramWidth);
    // bottom >= top: the first block is always there.
    int at = 0;
    do {
        raster::RowBlock<3> b = raster::emptyRowBlock<3>();
#pragma GCC unroll 4
        for (int i = 0; i < N; ++i) raster::applyEdge(edges, i, top + at, b);
        const __m256i width = _mm256_max_epi32(_mm256_sub_epi32(b.right, b.left), one);
        const __m256 reciprocals = raster::singleReciprocals(width);
        const __m256i n = _mm256_sub_epi32(_mm256_add_epi32(b.right, one), b.left);
        _mm256_store_si256(reinterpret_cast<__m256i*>(offset + at),
                           _mm256_add_epi32(_mm256_add_epi32(_mm256_set1_epi32((top + at) * kVramWidth), rowOffsets),
                                            b.left));
        _mm256_store_si256(reinterpret_cast<__m256i*>(count + at), n);
        _mm256_store_si256(reinterpret_cast<__m256i*>(pairCount + at), _mm256_or_si256(n, _mm256_slli_epi32(n, 16)));
        const unsigned filled = static_cast<unsigned>(
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(n, _mm256_setzero_si256()))));
        const unsigned narrow =
            static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(9), n))));
        const unsigned wide =
            static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(n, _mm256_set1_epi32(16)))));
        const unsigned pairStarts = narrow & (narrow >> 1) & (filled | (filled >> 1)) & 0x55;
        const unsigned alone = filled & ~(pairStarts | (pairStarts << 1));
        pairs |= uint64_t{pairStarts} << at;
        shortRows |= uint64_t{alone & ~wide} << at;
        longRows |= uint64_t{alone & wide} << at;
        for (int c = 0; c < 3; ++c) {
            _mm256_store_si256(reinterpret_cast<__m256i*>(value[c] + at), b.leftValue[c]);
            _mm256_store_si256(reinterpret_cast<__m256i*>(increment[c] + at),
                               rowIncrements8(b.leftValue[c], b.rightValue[c], reciprocals));
        }
        at += 8;
    } while (at <= bottom - top);
    const int32_t* const nextOffset = offset + 1;  // indexed by k, as every array here
    for (uint64_t m = pairs; m != 0; m &= m - 1) {
        const int k = std::countr_zero(m);
        gouraudRowPairAvx2(vram + offset[k], vram + nextOffset[k], pairCount + k, value[0] + k, value[1] + k,
                           value[2] + k, increment[0] + k, increment[1] + k, increment[2] + k);
    }
    for (uint64_t m = shortRows; m != 0; m &= m - 1) {
        const int k = std::countr_zero(m);
        gouraudShortRowAvx2(vram + offset[k], pairCount[k], value[0][k], value[1][k], value[2][k], increment[0][k],
                            increment[1][k], increment[2][k]);
    }
    for (uint64_t m = longRows; m != 0; m &= m - 1) {
        const int k = std::countr_zero(m);
        gouraudLongRowAvx2(vram + offset[k], count[k], value[0][k], value[1][k], value[2][k], increment[0][k],
                           increment[1][k], increment[2][k]);
    }
    return true;
}

// The same from the vertices' arrays: x in each lane's low half, y in its high
// half, a triangle's lane 3 a copy of lane 2.
template <int N, int kFrom, int kTo>
ORVEX_TARGET_AVX2 bool fillGouraudInsideAvx2(const int16_t (&xs)[N], const int16_t (&ys)[N],
                                             const uint32_t (&colors)[N]) {
    const __m128i vertices = _mm_unpacklo_epi16(raster::vertexWords(xs), raster::vertexWords(ys));
    return fillGouraudInsideAvx2<N, kFrom, kTo>(N == 3 ? _mm_shuffle_epi32(vertices, lanes(0, 1, 2, 2)) : vertices,
                                                raster::edgeLanes<N>([&](int i) { return static_cast<int32_t>(colors[i]); }));
}

// The same from a Gouraud polygon's packet: colour word 2i, vertex word 2i + 1
// (x in its low half, y in its high half), each half plus its drawing offset,
// wrapping to 16 bits as decodeVertex does. Two loads of four words, at the
// packet's first word and at its last four.
template <int N, int kFrom, int kTo>
ORVEX_TARGET_AVX2 bool fillGouraudPacketAvx2(const uint32_t* packet) {
    const __m128 first = _mm_loadu_ps(reinterpret_cast<const float*>(packet));
    const __m128 last = _mm_loadu_ps(reinterpret_cast<const float*>(packet + 2 * N - 4));
    // A triangle's last load starts at its second colour word.
    constexpr int kThird = N == 3 ? 3 : 1;
    const __m128i words = _mm_castps_si128(_mm_shuffle_ps(first, last, _MM_SHUFFLE(3, kThird, 3, 1)));
    const __m128i colorWords = _mm_castps_si128(_mm_shuffle_ps(first, last, _MM_SHUFFLE(2, kThird - 1, 2, 0)));
    return fillGouraudInsideAvx2<N, kFrom, kTo>(_mm_add_epi16(words, raster::drawOffsetLanes()), colorWords);
}
#endif

template <int N, int kFrom, int kTo>
bool fillGouraudInside(const int16_t (&xs)[N], const int16_t (&ys)[N], const uint32_t (&colors)[N]) {
#if ORVEX_RASTER_X86
    if (raster::avx2()) return fillGouraudInsideAvx2<N, kFrom, kTo>(xs, ys, colors);
#endif
    return false;
}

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

namespace {

// Edges 0-1, 0-2 and 2-1 of a triangle; 0-1, 1-3, 3-2 and 2-0 of a quad.
constexpr int kTriangleFrom = lanes(0, 0, 2, 0), kTriangleTo = lanes(1, 2, 1, 0);
constexpr int kQuadFrom = lanes(0, 1, 3, 2), kQuadTo = lanes(1, 3, 2, 0);

// The polygon's rows through the edge walkers, edge i from vertex from[i] to
// vertex to[i], for what fillGouraudInside does not draw (nothing where it
// lies wholly beyond one edge of the drawing area); out of line, so that the
// common path saves few registers.
template <int N>
[[gnu::noinline]] void walkGouraudEdges(const int16_t (&xs)[N], const int16_t (&ys)[N], const uint32_t (&colors)[N],
                                        const int (&from)[N], const int (&to)[N]) {
    if (outsideDrawArea(xs, ys)) return;
    resetSpans();
    for (int i = 0; i < N; ++i)
        walkEdgeColor(xs[from[i]], ys[from[i]], xs[to[i]], ys[to[i]], colors[from[i]], colors[to[i]]);
    fillGouraud();
}

void walkGouraudTriangle(const int16_t (&xs)[3], const int16_t (&ys)[3], const uint32_t (&colors)[3]) {
    walkGouraudEdges(xs, ys, colors, {0, 0, 2}, {1, 2, 1});
}

void walkGouraudQuad(const int16_t (&xs)[4], const int16_t (&ys)[4], const uint32_t (&colors)[4]) {
    walkGouraudEdges(xs, ys, colors, {0, 1, 3, 2}, {1, 3, 2, 0});
}

// The same from a Gouraud polygon's packet (colour word 2i, vertex word
// 2i + 1).
template <int N>
[[gnu::noinline]] void walkGouraudPacket(const uint32_t* packet) {
    int16_t xs[N], ys[N];
    uint32_t colors[N];
    for (int i = 0; i < N; ++i) {
        const Vertex v = decodeVertex(packet[2 * i + 1]);
        xs[i] = v.x;
        ys[i] = v.y;
        colors[i] = packet[2 * i];
    }
    if constexpr (N == 3) walkGouraudTriangle(xs, ys, colors);
    else walkGouraudQuad(xs, ys, colors);
}

}  // namespace

// A polygon that fillGouraudInside draws lies inside the drawing area, so the
// trivial reject comes after it.
void fillGouraudTriangle(int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint32_t color0,
                         uint32_t color1, uint32_t color2) {
    const int16_t xs[] = {x0, x1, x2}, ys[] = {y0, y1, y2};
    const uint32_t colors[] = {color0, color1, color2};
    if (fillGouraudInside<3, kTriangleFrom, kTriangleTo>(xs, ys, colors)) return;
    walkGouraudTriangle(xs, ys, colors);
}

void fillGouraudQuad(int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t x3, int16_t y3,
                     uint32_t color0, uint32_t color1, uint32_t color2, uint32_t color3) {
    const int16_t xs[] = {x0, x1, x2, x3}, ys[] = {y0, y1, y2, y3};
    const uint32_t colors[] = {color0, color1, color2, color3};
    if (fillGouraudInside<4, kQuadFrom, kQuadTo>(xs, ys, colors)) return;
    walkGouraudQuad(xs, ys, colors);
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

// The Avx2 path takes the packet's words as they lie; whatever no fast path
// draws (every polygon on the other paths) is walked.
void cmdGouraudTriangle(const uint32_t* packet) {
#if ORVEX_RASTER_X86
    if (raster::avx2() && fillGouraudPacketAvx2<3, kTriangleFrom, kTriangleTo>(packet)) return;
#endif
    walkGouraudPacket<3>(packet);
}

void cmdGouraudTexturedTriangle(const uint32_t* packet) {
    const Vertex a = decodeVertex(packet[1]);
    const Vertex b = decodeVertex(packet[4]);
    const Vertex c = decodeVertex(packet[7]);
    fillGouraudTriangle(a.x, a.y, b.x, b.y, c.x, c.y, packet[0], packet[3], packet[6]);
}

void cmdGouraudQuad(const uint32_t* packet) {
#if ORVEX_RASTER_X86
    if (raster::avx2() && fillGouraudPacketAvx2<4, kQuadFrom, kQuadTo>(packet)) return;
#endif
    walkGouraudPacket<4>(packet);
}

void cmdGouraudTexturedQuad(const uint32_t* packet) {
    const Vertex a = decodeVertex(packet[1]);
    const Vertex b = decodeVertex(packet[4]);
    const Vertex c = decodeVertex(packet[7]);
    const Vertex d = decodeVertex(packet[10]);
    fillGouraudQuad(a.x, a.y, b.x, b.y, c.x, c.y, d.x, d.y, packet[0], packet[3], packet[6], packet[9]);
}

}  // namespace orvex
