// The rows of a small polygon in registers, eight at a time: what the
// attribute walkers (walkEdgeColor, walkEdgeUV) would record for all of its
// edges, without the span buffer's round trips. Used on the Avx2 path for
// polygons whose every vertex lies strictly inside the drawing area's top and
// bottom rows and within its columns, where each edge takes the walkers' vector
// walk (span_buffer.cpp); the results are the same rows, ends and attributes.
#pragma once

#include <algorithm>
#include <cstdint>

#include "gpu/state.h"
#include "raster/raster_path.h"
#include "raster/span_buffer.h"

#if ORVEX_RASTER_X86
// The block's registers stay in registers only when each edge's update is
// inlined into the loop over the blocks.
#define ORVEX_INLINE_AVX2 ORVEX_TARGET_AVX2 __attribute__((always_inline))

namespace orvex::raster {

// True when every vertex lies on a row strictly between the drawing area's top
// and bottom and on one of its columns, and the rows from the highest vertex
// on, in blocks of eight, stay inside video memory's rows. Then every edge
// lies inside the rows the walkers record, no walk is clipped, and the
// polygon's rows are its vertices' rows.
template <int N>
inline bool polygonInside(const int16_t (&xs)[N], const int16_t (&ys)[N], int& top, int& bottom) {
    // Plain minima and maxima, which compile to conditional moves: the
    // vertices' order is random, and a search's branches would miss.
    int xMin = xs[0], xMax = xs[0];
    top = bottom = ys[0];
    for (int i = 1; i < N; ++i) {
        xMin = std::min<int>(xMin, xs[i]);
        xMax = std::max<int>(xMax, xs[i]);
        top = std::min<int>(top, ys[i]);
        bottom = std::max<int>(bottom, ys[i]);
    }
    // The last block's last row: top + 8 * blocks - 1 = top + ((bottom - top) | 7).
    return (top > drawAreaTop) & (bottom < drawAreaBottom) & (xMin >= drawAreaLeft) & (xMax <= drawAreaRight) &
           (top + ((bottom - top) | 7) < kVramHeight);
}

// The drawing offset for vertices packed one a 32-bit lane: x's in the low
// 16 bits of each lane, y's in the high 16 (a 16-bit add of it wraps each
// half to 16 bits, as decodeVertex does).
ORVEX_TARGET_AVX2 inline __m128i drawOffsetLanes() {
    return _mm_blend_epi16(_mm_set1_epi16(static_cast<int16_t>(drawOffsetX)),
                           _mm_set1_epi16(static_cast<int16_t>(drawOffsetY)), 0xAA);
}

// The signed minima and maxima of four 32-bit lanes' low halves and of their
// high halves, in every lane: lanes 0 and 1 against 2 and 3, then 0 against 1.
ORVEX_TARGET_AVX2 inline void halvesExtremes(__m128i lanes, __m128i& low, __m128i& high) {
    const __m128i swapped = _mm_shuffle_epi32(lanes, _MM_SHUFFLE(1, 0, 3, 2));
    const __m128i low2 = _mm_min_epi16(lanes, swapped), high2 = _mm_max_epi16(lanes, swapped);
    low = _mm_min_epi16(low2, _mm_shuffle_epi32(low2, _MM_SHUFFLE(2, 3, 0, 1)));
    high = _mm_max_epi16(high2, _mm_shuffle_epi32(high2, _MM_SHUFFLE(2, 3, 0, 1)));
}

// polygonInside's test for vertices packed one a 32-bit lane, x in the low
// 16 bits and y in the high 16 (both signed); a triangle's lane 3 repeats one
// of its vertices.
ORVEX_TARGET_AVX2 inline bool verticesInside(__m128i vertices, int& top, int& bottom) {
    __m128i lowest, highest;
    halvesExtremes(vertices, lowest, highest);
    const int low = _mm_cvtsi128_si32(lowest), high = _mm_cvtsi128_si32(highest);
    const int xMin = static_cast<int16_t>(low), xMax = static_cast<int16_t>(high);
    top = low >> 16;
    bottom = high >> 16;
    return (top > drawAreaTop) & (bottom < drawAreaBottom) & (xMin >= drawAreaLeft) & (xMax <= drawAreaRight) &
           (top + ((bottom - top) | 7) < kVramHeight);
}

// A polygon's N (3 or 4) vertex values in the low 16-bit lanes, 0 past them.
// One 16-bit load each: the caller has just stored them one by one, and a
// wider load of several such stores would wait for them to reach the cache.
template <int N>
ORVEX_TARGET_AVX2 inline __m128i vertexWords(const int16_t (&c)[N]) {
    const __m128i words = _mm_insert_epi16(_mm_insert_epi16(_mm_cvtsi32_si128(static_cast<uint16_t>(c[0])), c[1], 1), c[2], 2);
    if constexpr (N == 3) return words;
    else return _mm_insert_epi16(words, c[3], 3);
}

// Lane i of the result is lane i + 1 of `lanes` for i < N - 1 and lane 0 for
// i = N - 1 (each edge's end vertex); a triangle's lane 3 stays.
template <int N>
ORVEX_TARGET_AVX2 inline __m128i nextVertexLanes(__m128i lanes) {
    if constexpr (N == 3) return _mm_shuffle_epi32(lanes, _MM_SHUFFLE(3, 0, 2, 1));
    else return _mm_shuffle_epi32(lanes, _MM_SHUFFLE(0, 3, 2, 1));
}

// Up to four edges, edge i in lane i of every field: the edge from (x0, y0)
// towards (x1, y1), the end point not included, with kChannels 16.16
// attributes stepped from `start` by (end - start) / count per point (the
// walkers' exact per-edge division). Besides the edge itself, the constants
// its closed forms use on every block (see applyEdge).
enum InsideEdgeKind : int32_t { kInsideNone, kInsideHorizontal, kInsidePoints, kInsideRuns };
template <int kChannels>
struct InsideEdges {
    alignas(16) int32_t kind[4], x0[4], y0[4], sx[4], sy[4], points[4];
    // The edge's rows meet the block of rows base .. base + 7 exactly when
    // base + 7 - rowFirst, taken unsigned, is at most rowSpan: rowFirst is
    // its lowest row and rowSpan its highest minus rowFirst plus 7.
    alignas(16) int32_t rowFirst[4], rowSpan[4];
    alignas(16) int32_t minor[4], twoMinor[4], twoMajor[4];
    alignas(16) int32_t pointsOffset[4];  // one point a row: major; runs: 2 * minor - 1 - major
    alignas(16) int32_t xLow[4], xHigh[4];  // a horizontal edge's run
    alignas(16) int32_t value[kChannels][4], increment[kChannels][4];
    alignas(16) float reciprocal[4];  // 1 / (2 * dy): 2 * major for one point a row, 2 * minor for runs
};

// Lane i of the result is value(i) for each of a polygon's N edges (3 or 4),
// 0 in the lanes past them.
template <int N, typename Value>
ORVEX_INLINE_AVX2 inline __m128i edgeLanes(Value value) {
    static_assert(N == 3 || N == 4);
    if constexpr (N == 3) return _mm_setr_epi32(value(0), value(1), value(2), 0);
    else return _mm_setr_epi32(value(0), value(1), value(2), value(3));
}

// Four lanes stored at `to` (16-byte aligned). A plain function rather than
// a lambda: a lambda would not inherit the AVX2 target, and 32-bit builds
// have no SSE baseline to fall back on.
ORVEX_INLINE_AVX2 inline void storeLanes(int32_t* to, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(to), v); }

// Sets up the edges from (x0, y0) to (x1, y1), lane by lane, with the
// attributes from start[c] to end[c]. A lane whose two points are the same
// is an edge with no points. The increments divide by the exact vector
// division (every count lies in 1..1023: the columns are 0..1023 and the
// rows 0..511); the reciprocal 1 / (2 * dy) is the single-precision one the
// closed forms divide by (divideLanes). With kSmallDifferences, every
// |end[c] - start[c]| is below 2^21 (colour components), and the increments
// take the single-precision division, exact for those (raster_path.h).
template <int kChannels, bool kSmallDifferences = false>
ORVEX_INLINE_AVX2 inline void setInsideEdges(InsideEdges<kChannels>& e, __m128i x0, __m128i y0, __m128i x1,
                                             __m128i y1, const __m128i (&start)[kChannels],
                                             const __m128i (&end)[kChannels]) {
    const __m128i one = _mm_set1_epi32(1), zero = _mm_setzero_si128();
    const __m128i dx = _mm_abs_epi32(_mm_sub_epi32(x1, x0)), dy = _mm_abs_epi32(_mm_sub_epi32(y1, y0));
    const __m128i count = _mm_max_epi32(dx, dy), minor = _mm_min_epi32(dx, dy);
    // The attributes first, so that their starts and ends are not held
    // across the rest.
    if constexpr (kSmallDifferences) {
        const __m128 byCount = singleReciprocals(_mm_max_epi32(count, one));
#pragma GCC unroll 4
        for (int c = 0; c < kChannels; ++c) {
            storeLanes(e.value[c], start[c]);
            storeLanes(e.increment[c], divideSingle(_mm_sub_epi32(end[c], start[c]), byCount));
        }
    } else {
        const __m256d byCount = rowReciprocals(_mm_max_epi32(count, one));
#pragma GCC unroll 4
        for (int c = 0; c < kChannels; ++c) {
            storeLanes(e.value[c], start[c]);
            storeLanes(e.increment[c], divideByReciprocals(_mm_sub_epi32(end[c], start[c]), byCount));
        }
    }
    // Runs when dx > dy, one point a row otherwise; horizontal when dy = 0,
    // nothing when the edge has no steps.
    __m128i kind = _mm_sub_epi32(_mm_set1_epi32(kInsidePoints), _mm_cmpgt_epi32(dx, dy));
    kind = _mm_blendv_epi8(kind, _mm_set1_epi32(kInsideHorizontal), _mm_cmpeq_epi32(dy, zero));
    kind = _mm_andnot_si128(_mm_cmpeq_epi32(count, zero), kind);
    const __m128i sx = _mm_or_si128(_mm_cmpgt_epi32(x0, x1), one), sy = _mm_or_si128(_mm_cmpgt_epi32(y0, y1), one);
    const __m128i twoMinor = _mm_add_epi32(minor, minor), twoMajor = _mm_add_epi32(count, count);
    storeLanes(e.kind, kind);
    storeLanes(e.x0, x0);
    storeLanes(e.y0, y0);
    storeLanes(e.sx, sx);
    storeLanes(e.sy, sy);
    storeLanes(e.points, count);
    const __m128i rowLo = _mm_min_epi32(y0, y1);
    storeLanes(e.rowFirst, rowLo);
    storeLanes(e.rowSpan, _mm_add_epi32(_mm_sub_epi32(_mm_max_epi32(y0, y1), rowLo), _mm_set1_epi32(7)));
    storeLanes(e.minor, minor);
    storeLanes(e.twoMinor, twoMinor);
    storeLanes(e.twoMajor, twoMajor);
    storeLanes(e.pointsOffset, _mm_blendv_epi8(count, _mm_sub_epi32(_mm_sub_epi32(twoMinor, one), count),
                                        _mm_cmpgt_epi32(dx, dy)));
    // A horizontal edge's last point is x1 - sx.
    const __m128i xLast = _mm_sub_epi32(x1, sx);
    storeLanes(e.xLow, _mm_min_epi32(x0, xLast));
    storeLanes(e.xHigh, _mm_max_epi32(x0, xLast));
    // Runs divide by 2 * minor, one point a row by 2 * major: 2 * dy either
    // way.
    _mm_store_ps(e.reciprocal, _mm_div_ps(_mm_set1_ps(1.0f), _mm_cvtepi32_ps(_mm_max_epi32(_mm_add_epi32(dy, dy), one))));
}

// The edges of a textured polygon's closed outline with u and v: edge i runs
// from vertex i to vertex i + 1 (the last back to vertex 0), from vertex i's
// x, y, u and v (16.16) in lane i; a triangle's lane 3 is an edge with no
// points.
template <int N>
ORVEX_INLINE_AVX2 inline void setInsideUVEdges(InsideEdges<2>& edges, __m128i x, __m128i y, __m128i u, __m128i v) {
    const __m128i start[] = {u, v};
    const __m128i end[] = {nextVertexLanes<N>(u), nextVertexLanes<N>(v)};
    setInsideEdges(edges, x, y, nextVertexLanes<N>(x), nextVertexLanes<N>(y), start, end);
}

// The same from the vertices' arrays; lanes past the N edges are 0.
template <int N>
ORVEX_INLINE_AVX2 inline void setInsideUVEdges(InsideEdges<2>& edges, const int16_t (&xs)[N], const int16_t (&ys)[N],
                                               const int16_t (&us)[N], const int16_t (&vs)[N]) {
    const __m128i zero = _mm_setzero_si128();
    // A coordinate's 16 bits in the upper half of its lane: c << 16, 16.16.
    setInsideUVEdges<N>(edges, _mm_cvtepi16_epi32(vertexWords(xs)), _mm_cvtepi16_epi32(vertexWords(ys)),
                        _mm_unpacklo_epi16(zero, vertexWords(us)), _mm_unpacklo_epi16(zero, vertexWords(vs)));
}

// Eight rows' ends and the attributes of the points that set them, as the
// walkers leave them: a row is empty while left > right, and an empty row's
// attributes are undefined. A row's first point lowers its left end and
// raises its right end together (every column lies in 0..1023), so a row
// with points has both ends' attributes taken from them.
template <int kChannels>
struct RowBlock {
    __m256i left, right;
    __m256i leftValue[kChannels], rightValue[kChannels];
};

template <int kChannels>
ORVEX_INLINE_AVX2 inline RowBlock<kChannels> emptyRowBlock() {
    RowBlock<kChannels> b;
    b.left = _mm256_set1_epi32(kSpanLeftEmpty);
    b.right = _mm256_set1_epi32(kSpanRightEmpty);
#pragma GCC unroll 4
    for (int c = 0; c < kChannels; ++c) b.leftValue[c] = b.rightValue[c] = _mm256_setzero_si256();
    return b;
}

// Eight truncating divisions of a closed form's numerators by one divisor's
// single-precision reciprocal (raster_path.h), exact for |n| < 2^21 and
// divisors 1..1023. The divisor is 2 * dy, at most 1018, the walked rows
// lying strictly inside the 512 rows; the numerators are steps * 2 * minor +
// major, or steps * 2 * major + 2 * minor - 1 - major and that plus
// 2 * major, with 2 * minor <= 2 * major <= 2046 and the steps of a block
// that meets the edge's rows in -7 .. dy + 7: |n| <= 518 * 2046 + 2046 <
// 2^21.
ORVEX_INLINE_AVX2 inline __m256i divideLanes(__m256i n, __m256 reciprocal) {
    return divideSingle(n, reciprocal);
}

// Bytes of b where the byte's top bit in `mask` is set, of a elsewhere: the
// blend of _mm256_blendv_epi8, written out for the attributes' blends. Where
// several of the intrinsic's blends share one mask, GCC computes "mask < 0"
// into a register of its own for them (a zero and a compare more for every
// such mask); the ends' blends, one a mask, stay intrinsics. The result takes
// a's register, as the loop-carried attribute does.
ORVEX_INLINE_AVX2 inline __m256i blendBytes(__m256i a, __m256i b, __m256i mask) {
    asm("vpblendvb %2, %1, %0, %0" : "+x"(a) : "xm"(b), "x"(mask));
    return a;
}

// Where `valid`, the row's lowest point `low` lowers its left end if strictly
// below it and its highest `high` raises its right end if strictly above it.
template <int kChannels>
ORVEX_INLINE_AVX2 inline void updateEnds(RowBlock<kChannels>& b, __m256i valid, __m256i low, __m256i high,
                                         __m256i& lowers, __m256i& raises) {
    lowers = _mm256_and_si256(valid, _mm256_cmpgt_epi32(b.left, low));
    raises = _mm256_and_si256(valid, _mm256_cmpgt_epi32(high, b.right));
    b.left = _mm256_blendv_epi8(b.left, low, lowers);
    b.right = _mm256_blendv_epi8(b.right, high, raises);
}

// Attribute C and those after it (one at a time by recursion, so that each
// stays in its register): the lowest point's, start + kLow * increment, where
// it lowered the left end, and the highest point's where it raised the right
// end (both the same point on a one-point-a-row edge).
template <int C, int kChannels, bool kOnePoint>
ORVEX_INLINE_AVX2 inline void takeAttributes(RowBlock<kChannels>& b, const InsideEdges<kChannels>& e, int i,
                                             __m256i kLow, __m256i kHigh, __m256i lowers, __m256i raises) {
    if constexpr (C < kChannels) {
        const __m256i value = _mm256_set1_epi32(e.value[C][i]), increment = _mm256_set1_epi32(e.increment[C][i]);
        const __m256i low = _mm256_add_epi32(value, _mm256_mullo_epi32(kLow, increment));
        const __m256i high = kOnePoint ? low : _mm256_add_epi32(value, _mm256_mullo_epi32(kHigh, increment));
        b.leftValue[C] = blendBytes(b.leftValue[C], low, lowers);
        b.rightValue[C] = blendBytes(b.rightValue[C], high, raises);
        takeAttributes<C + 1, kChannels, kOnePoint>(b, e, i, kLow, kHigh, lowers, raises);
    }
}

// Edge i's points on rows base .. base + 7 applied to the block, as the
// walker applies them to the span buffer: where a lane's row holds points,
// its lowest point (column low, point kLow) lowers the left end if strictly
// below it and its highest (high, kHigh) raises the right end if strictly
// above it, each taking its point's attributes start + k * increment
// (wrapping as k additions would). The closed forms are those of the vector
// walks in span_buffer.cpp: with m(k) = floor((2*minor*k + major) /
// (2*major)) the minor moves of the first k steps, a one-point-a-row edge has
// point k at row y0 + sy*k, column x0 + sx*m(k); a run edge holds on row
// y0 + sy*j the points kFirst(j) = max(0, floor((2*major*j + 2*minor - 1 -
// major) / (2*minor))) up to kFirst(j + 1) - 1 (the walk's last point at
// most), lowest first going right; a horizontal edge is one run on its row.
template <int kChannels>
ORVEX_INLINE_AVX2 inline void applyEdge(const InsideEdges<kChannels>& e, int i, int base, RowBlock<kChannels>& b) {
    // An edge with no points takes the runs' form below, where no lane is
    // valid: its count is 0.
    if (static_cast<uint32_t>(base + 7 - e.rowFirst[i]) > static_cast<uint32_t>(e.rowSpan[i])) return;
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i points = _mm256_set1_epi32(e.points[i]);
    // Steps from the edge's first row to each lane's row.
    const __m256i steps = e.sy[i] > 0 ? _mm256_add_epi32(_mm256_set1_epi32(base - e.y0[i]), lane)
                                      : _mm256_sub_epi32(_mm256_set1_epi32(e.y0[i] - base), lane);
    const __m256 reciprocal = _mm256_broadcast_ss(e.reciprocal + i);
    if (e.kind[i] == kInsideHorizontal) {
        // One row; its run's ends and their attributes are the same in every lane.
        const __m256i valid = _mm256_cmpeq_epi32(steps, zero);
        __m256i lowers, raises;
        updateEnds(b, valid, _mm256_set1_epi32(e.xLow[i]), _mm256_set1_epi32(e.xHigh[i]), lowers, raises);
        // The lowest point is the first going right, the last going left.
        const int32_t last = e.points[i] - 1, lowest = last & (e.sx[i] >> 31);
        takeAttributes<0, kChannels, false>(b, e, i, _mm256_set1_epi32(lowest), _mm256_set1_epi32(last - lowest),
                                            lowers, raises);
        return;
    }
    if (e.kind[i] == kInsidePoints) {
        // One point a row: both ends see the same point. A vertical edge
        // makes no moves.
        const __m256i valid = _mm256_andnot_si256(_mm256_cmpgt_epi32(zero, steps), _mm256_cmpgt_epi32(points, steps));
        __m256i x = _mm256_set1_epi32(e.x0[i]);
        if (e.minor[i] != 0) {
            const __m256i numerator = _mm256_add_epi32(_mm256_mullo_epi32(steps, _mm256_set1_epi32(e.twoMinor[i])),
                                                       _mm256_set1_epi32(e.pointsOffset[i]));
            x = _mm256_add_epi32(x, _mm256_sign_epi32(divideLanes(numerator, reciprocal),
                                                      _mm256_set1_epi32(e.sx[i])));
        }
        __m256i lowers, raises;
        updateEnds(b, valid, x, x, lowers, raises);
        takeAttributes<0, kChannels, true>(b, e, i, steps, steps, lowers, raises);
        return;
    }
    const __m256i twoMajor = _mm256_set1_epi32(e.twoMajor[i]);
    const __m256i numerator =
        _mm256_add_epi32(_mm256_mullo_epi32(steps, twoMajor), _mm256_set1_epi32(e.pointsOffset[i]));
    const __m256i first = _mm256_max_epi32(divideLanes(numerator, reciprocal), zero);
    const __m256i next = divideLanes(_mm256_add_epi32(numerator, twoMajor), reciprocal);
    const __m256i last = _mm256_sub_epi32(_mm256_min_epi32(next, points), _mm256_set1_epi32(1));
    const __m256i valid = _mm256_andnot_si256(_mm256_cmpgt_epi32(zero, steps), _mm256_cmpgt_epi32(points, first));
    const __m256i sx = _mm256_set1_epi32(e.sx[i]);
    const __m256i xFirst = _mm256_add_epi32(_mm256_set1_epi32(e.x0[i]), _mm256_sign_epi32(first, sx));
    const __m256i xLast = _mm256_add_epi32(_mm256_set1_epi32(e.x0[i]), _mm256_sign_epi32(last, sx));
    const bool rising = e.sx[i] > 0;
    const __m256i low = rising ? xFirst : xLast, high = rising ? xLast : xFirst;
    const __m256i kLow = rising ? first : last, kHigh = rising ? last : first;
    __m256i lowers, raises;
    updateEnds(b, valid, low, high, lowers, raises);
    takeAttributes<0, kChannels, false>(b, e, i, kLow, kHigh, lowers, raises);
}

}  // namespace orvex::raster
#endif
