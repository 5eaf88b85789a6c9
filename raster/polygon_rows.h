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
    const auto [yMin, yMax] = std::minmax_element(ys, ys + N);
    const auto [xMin, xMax] = std::minmax_element(xs, xs + N);
    top = *yMin;
    bottom = *yMax;
    const int blocks = (bottom - top + 8) / 8;
    return top > drawAreaTop && bottom < drawAreaBottom && *xMin >= drawAreaLeft && *xMax <= drawAreaRight &&
           top + 8 * blocks <= kVramHeight;
}

// One edge from (x0, y0) towards (x1, y1), the end point not included, with
// kChannels 16.16 attributes stepped from `start` by (end - start) / count per
// point (the walkers' exact per-edge division).
template <int kChannels>
struct InsideEdge {
    enum Kind { kNone, kHorizontal, kPoints, kRuns };
    Kind kind;
    int x0, y0, sx, sy, points, rowLo, rowHi;
    int minor, major;
    int32_t value[kChannels], increment[kChannels];
    __m256d reciprocal;  // 1 / (2 * major) for one point a row, 1 / (2 * minor) for runs
};

// Sets e up for that edge. The reciprocal is fl(1 / d) as rowReciprocals
// gives it, computed once in scalar and broadcast.
template <int kChannels>
ORVEX_INLINE_AVX2 inline void setInsideEdge(InsideEdge<kChannels>& e, int x0, int y0, int x1, int y1,
                                            const int32_t* start, const int32_t* end) {
    const int dx = x1 > x0 ? x1 - x0 : x0 - x1;
    const int dy = y1 > y0 ? y1 - y0 : y0 - y1;
    const int count = std::max(dx, dy);
    e.x0 = x0;
    e.y0 = y0;
    e.sx = x0 > x1 ? -1 : 1;
    e.sy = y0 > y1 ? -1 : 1;
    e.points = count;
    e.rowLo = std::min(y0, y1);
    e.rowHi = std::max(y0, y1);
    e.minor = std::min(dx, dy);
    e.major = count;
    using Edge = InsideEdge<kChannels>;
    e.kind = count <= 0 ? Edge::kNone : dy == 0 ? Edge::kHorizontal : dx > dy ? Edge::kRuns : Edge::kPoints;
    if (e.kind == Edge::kNone) return;
#pragma GCC unroll 4
    for (int c = 0; c < kChannels; ++c) {
        e.value[c] = start[c];
        e.increment[c] = divideRow(subWrap(end[c], start[c]), count);
    }
    // Runs divide by 2 * minor, one point a row by 2 * major: 2 * dy either
    // way. A vertical edge divides by nothing.
    if (e.kind != Edge::kHorizontal && dx != 0) e.reciprocal = _mm256_set1_pd(1.0 / (2.0 * dy));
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

// Eight truncating divisions by one divisor's reciprocals (exact for any n,
// see raster_path.h; every divisor here is at most 1018, the walked rows
// lying strictly inside the 512 rows).
ORVEX_INLINE_AVX2 inline __m256i divideLanes(__m256i n, __m256d reciprocal) {
    return _mm256_setr_m128i(divideByReciprocals(_mm256_castsi256_si128(n), reciprocal),
                             divideByReciprocals(_mm256_extracti128_si256(n, 1), reciprocal));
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
ORVEX_INLINE_AVX2 inline void takeAttributes(RowBlock<kChannels>& b, const InsideEdge<kChannels>& e, __m256i kLow,
                                             __m256i kHigh, __m256i lowers, __m256i raises) {
    if constexpr (C < kChannels) {
        const __m256i value = _mm256_set1_epi32(e.value[C]), increment = _mm256_set1_epi32(e.increment[C]);
        const __m256i low = _mm256_add_epi32(value, _mm256_mullo_epi32(kLow, increment));
        const __m256i high = kOnePoint ? low : _mm256_add_epi32(value, _mm256_mullo_epi32(kHigh, increment));
        b.leftValue[C] = _mm256_blendv_epi8(b.leftValue[C], low, lowers);
        b.rightValue[C] = _mm256_blendv_epi8(b.rightValue[C], high, raises);
        takeAttributes<C + 1, kChannels, kOnePoint>(b, e, kLow, kHigh, lowers, raises);
    }
}

// Edge e's points on rows base .. base + 7 applied to the block, as the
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
ORVEX_INLINE_AVX2 inline void applyEdge(const InsideEdge<kChannels>& e, int base, RowBlock<kChannels>& b) {
    using Edge = InsideEdge<kChannels>;
    if (e.kind == Edge::kNone || e.rowHi < base || e.rowLo > base + 7) return;
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i points = _mm256_set1_epi32(e.points);
    // Steps from the edge's first row to each lane's row.
    const __m256i steps = e.sy > 0 ? _mm256_add_epi32(_mm256_set1_epi32(base - e.y0), lane)
                                   : _mm256_sub_epi32(_mm256_set1_epi32(e.y0 - base), lane);
    if (e.kind == Edge::kHorizontal) {
        // One row; its run's ends and their attributes are the same in every lane.
        const int xLast = e.x0 + e.sx * (e.points - 1);
        const __m256i valid = _mm256_cmpeq_epi32(steps, zero);
        const __m256i low = _mm256_set1_epi32(std::min(e.x0, xLast)), high = _mm256_set1_epi32(std::max(e.x0, xLast));
        __m256i lowers, raises;
        updateEnds(b, valid, low, high, lowers, raises);
        const __m256i kFirst = _mm256_setzero_si256(), kLast = _mm256_set1_epi32(e.points - 1);
        takeAttributes<0, kChannels, false>(b, e, e.sx > 0 ? kFirst : kLast, e.sx > 0 ? kLast : kFirst, lowers, raises);
        return;
    }
    if (e.kind == Edge::kPoints) {
        // One point a row: both ends see the same point. A vertical edge
        // makes no moves.
        const __m256i valid = _mm256_andnot_si256(_mm256_cmpgt_epi32(zero, steps), _mm256_cmpgt_epi32(points, steps));
        __m256i x = _mm256_set1_epi32(e.x0);
        if (e.minor != 0) {
            const __m256i numerator = _mm256_add_epi32(_mm256_mullo_epi32(steps, _mm256_set1_epi32(2 * e.minor)),
                                                       _mm256_set1_epi32(e.major));
            x = _mm256_add_epi32(x, _mm256_sign_epi32(divideLanes(numerator, e.reciprocal), _mm256_set1_epi32(e.sx)));
        }
        __m256i lowers, raises;
        updateEnds(b, valid, x, x, lowers, raises);
        takeAttributes<0, kChannels, true>(b, e, steps, steps, lowers, raises);
        return;
    }
    const __m256i twoMajor = _mm256_set1_epi32(2 * e.major);
    const __m256i numerator =
        _mm256_add_epi32(_mm256_mullo_epi32(steps, twoMajor), _mm256_set1_epi32(2 * e.minor - 1 - e.major));
    const __m256i first = _mm256_max_epi32(divideLanes(numerator, e.reciprocal), zero);
    const __m256i next = divideLanes(_mm256_add_epi32(numerator, twoMajor), e.reciprocal);
    const __m256i last = _mm256_sub_epi32(_mm256_min_epi32(next, points), _mm256_set1_epi32(1));
    const __m256i valid = _mm256_andnot_si256(_mm256_cmpgt_epi32(zero, steps), _mm256_cmpgt_epi32(points, first));
    const __m256i sx = _mm256_set1_epi32(e.sx);
    const __m256i xFirst = _mm256_add_epi32(_mm256_set1_epi32(e.x0), _mm256_sign_epi32(first, sx));
    const __m256i xLast = _mm256_add_epi32(_mm256_set1_epi32(e.x0), _mm256_sign_epi32(last, sx));
    const __m256i low = e.sx > 0 ? xFirst : xLast, high = e.sx > 0 ? xLast : xFirst;
    const __m256i kLow = e.sx > 0 ? first : last, kHigh = e.sx > 0 ? last : first;
    __m256i lowers, raises;
    updateEnds(b, valid, low, high, lowers, raises);
    takeAttributes<0, kChannels, false>(b, e, kLow, kHigh, lowers, raises);
}

}  // namespace orvex::raster
#endif
