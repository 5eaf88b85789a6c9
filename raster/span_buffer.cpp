#include "raster/span_buffer.h"

#include <algorithm>
#include <type_traits>

#include "raster/polygon_rows.h"
#include "raster/raster_path.h"

namespace orvex {

SpanBuffer spanBuffer;
int16_t spanTouchedTop = 0;
int16_t spanTouchedBottom = kVramHeight - 1;

void resetSpans() {
    spanBuffer.spanTop = kVramHeight;
    spanBuffer.spanBottom = 0;
    // Rows outside the touched range already hold the empty values.
    if (spanTouchedTop <= spanTouchedBottom) {
        const int rows = spanTouchedBottom - spanTouchedTop + 1;
        std::fill_n(spanBuffer.spanLeft + spanTouchedTop, rows, kSpanLeftEmpty);
        std::fill_n(spanBuffer.spanRight + spanTouchedTop, rows, kSpanRightEmpty);
    }
    spanTouchedTop = kVramHeight;
    spanTouchedBottom = -1;
}

namespace {

struct NoAttributes {
    void setLeft(int) const {}
    void setRight(int) const {}
    void setLeftIf(int, bool) const {}
    void setRightIf(int, bool) const {}
    void advance() const {}
    NoAttributes advancedBy(int64_t) const { return {}; }
};

// start + k * increment, wrapping as k single additions would.
constexpr int32_t stepWrap(int32_t start, int32_t increment, int64_t k) {
    return static_cast<int32_t>(static_cast<uint32_t>(start) +
                                static_cast<uint32_t>(increment) * static_cast<uint32_t>(k));
}

struct ColorAttributes {
    int32_t r, g, b, dr, dg, db;
    void setLeft(int y) const {
        spanBuffer.spanLeftR[y] = r;
        spanBuffer.spanLeftG[y] = g;
        spanBuffer.spanLeftB[y] = b;
    }
    void setRight(int y) const {
        spanBuffer.spanRightR[y] = r;
        spanBuffer.spanRightG[y] = g;
        spanBuffer.spanRightB[y] = b;
    }
    // The same stores when `take`, otherwise the row keeps what it had; as
    // selects, since whether an end moves is unpredictable.
    void setLeftIf(int y, bool take) const {
        spanBuffer.spanLeftR[y] = take ? r : spanBuffer.spanLeftR[y];
        spanBuffer.spanLeftG[y] = take ? g : spanBuffer.spanLeftG[y];
        spanBuffer.spanLeftB[y] = take ? b : spanBuffer.spanLeftB[y];
    }
    void setRightIf(int y, bool take) const {
        spanBuffer.spanRightR[y] = take ? r : spanBuffer.spanRightR[y];
        spanBuffer.spanRightG[y] = take ? g : spanBuffer.spanRightG[y];
        spanBuffer.spanRightB[y] = take ? b : spanBuffer.spanRightB[y];
    }
    void advance() {
        r = addWrap(r, dr);
        g = addWrap(g, dg);
        b = addWrap(b, db);
    }
    ColorAttributes advancedBy(int64_t k) const {
        return {stepWrap(r, dr, k), stepWrap(g, dg, k), stepWrap(b, db, k), dr, dg, db};
    }
    // The components one by one, for the vector walk.
    static constexpr int kChannels = 3;
    int32_t value(int c) const { return c == 0 ? r : c == 1 ? g : b; }
    int32_t increment(int c) const { return c == 0 ? dr : c == 1 ? dg : db; }
    static int32_t* leftArray(int c) {
        return c == 0 ? spanBuffer.spanLeftR : c == 1 ? spanBuffer.spanLeftG : spanBuffer.spanLeftB;
    }
    static int32_t* rightArray(int c) {
        return c == 0 ? spanBuffer.spanRightR : c == 1 ? spanBuffer.spanRightG : spanBuffer.spanRightB;
    }
};

struct UVAttributes {
    int32_t u, v, du, dv;
    void setLeft(int y) const {
        spanBuffer.spanLeftU[y] = u;
        spanBuffer.spanLeftV[y] = v;
    }
    void setRight(int y) const {
        spanBuffer.spanRightU[y] = u;
        spanBuffer.spanRightV[y] = v;
    }
    void setLeftIf(int y, bool take) const {
        spanBuffer.spanLeftU[y] = take ? u : spanBuffer.spanLeftU[y];
        spanBuffer.spanLeftV[y] = take ? v : spanBuffer.spanLeftV[y];
    }
    void setRightIf(int y, bool take) const {
        spanBuffer.spanRightU[y] = take ? u : spanBuffer.spanRightU[y];
        spanBuffer.spanRightV[y] = take ? v : spanBuffer.spanRightV[y];
    }
    void advance() {
        u = addWrap(u, du);
        v = addWrap(v, dv);
    }
    UVAttributes advancedBy(int64_t k) const { return {stepWrap(u, du, k), stepWrap(v, dv, k), du, dv}; }
    static constexpr int kChannels = 2;
    int32_t value(int c) const { return c == 0 ? u : v; }
    int32_t increment(int c) const { return c == 0 ? du : dv; }
    static int32_t* leftArray(int c) { return c == 0 ? spanBuffer.spanLeftU : spanBuffer.spanLeftV; }
    static int32_t* rightArray(int c) { return c == 0 ? spanBuffer.spanRightU : spanBuffer.spanRightV; }
};

// The per-edge increment: the '/' operator on the scalar path, the exact
// reciprocal division (the same quotient, see raster_path.h) on the others.
inline int32_t edgeDivide(int32_t n, int32_t count) {
    return raster::scalar() ? n / count : raster::divideRow(n, count);
}

// Widens the row range by the edge's rows (clamped to the drawing area) and
// the touched range by the rows the walk can record.
inline void updateRowRange(int yStart, int yEnd) {
    const int lo = std::min(yStart, yEnd);
    const int hi = std::max(yStart, yEnd);
    if (hi > drawAreaBottom)
        spanBuffer.spanBottom = static_cast<int16_t>(drawAreaBottom);
    else if (hi > spanBuffer.spanBottom)
        spanBuffer.spanBottom = static_cast<int16_t>(hi);
    if (lo < drawAreaTop)
        spanBuffer.spanTop = static_cast<int16_t>(drawAreaTop);
    else if (lo < spanBuffer.spanTop)
        spanBuffer.spanTop = static_cast<int16_t>(lo);

    const int first = std::max({lo, drawAreaTop, 0});
    const int last = std::min({hi, drawAreaBottom, kVramHeight - 1});
    if (first <= last) {
        spanTouchedTop = static_cast<int16_t>(std::min<int>(spanTouchedTop, first));
        spanTouchedBottom = static_cast<int16_t>(std::max<int>(spanTouchedBottom, last));
    }
}

// Records point (x, y) on a row that passes the vertical test.
template <typename Attributes>
inline void recordPoint(int x, int y, const Attributes& attributes) {
    const int left = drawAreaLeft;
    const int right = drawAreaRight;
    if (x < left) {
        spanBuffer.spanLeft[y] = static_cast<int16_t>(left);
        attributes.setLeft(y);
    } else if (x > right) {
        spanBuffer.spanRight[y] = static_cast<int16_t>(right);
        attributes.setRight(y);
    } else {
        if (x < spanBuffer.spanLeft[y]) {
            spanBuffer.spanLeft[y] = static_cast<int16_t>(x);
            attributes.setLeft(y);
        }
        if (x > spanBuffer.spanRight[y]) {
            spanBuffer.spanRight[y] = static_cast<int16_t>(x);
            attributes.setRight(y);
        }
    }
}

// Bresenham walk from (x, y) with error term err: `points` points are
// visited, each recorded and then followed by one step. kInclusive selects
// walkEdge's vertical test (top <= y <= bottom) over the attribute walkers'
// strict one. The error terms are 64-bit: walkEdgeUV's truncated deltas can
// drive the error far from zero, and it must never overflow on a step that is
// recorded.
template <bool kInclusive, typename Attributes>
inline void walkPoints(int x, int y, int sx, int sy, int64_t err, int64_t errMinor, int64_t errBoth, bool xMajor,
                       int64_t points, Attributes attributes) {
    const int top = drawAreaTop;
    const int bottom = drawAreaBottom;
    for (int64_t i = 0; i < points; ++i) {
        const bool rowInside = kInclusive ? (y >= top && y <= bottom) : (y > top && y < bottom);
        if (rowInside) recordPoint(x, y, attributes);
        if (err < 0) {
            err += errMinor;
            if (xMajor)
                x += sx;
            else
                y += sy;
        } else {
            err += errBoth;
            x += sx;
            y += sy;
        }
        attributes.advance();
    }
}

// walkPoints for a walk whose every point lies on a recordable row and inside
// the area's columns, as the fast paths take it: each point goes straight to
// the min/max comparisons, whose outcomes select what is stored (no branch on
// them). A y-major walk has one point per row and picks its
// moves without a branch. An x-major walk is taken a row at a time: the walk's
// rows change monotonically, so each row holds one run of consecutive points,
// and the run lengths come from the error term without a per-point step.
//
// Why the runs are the reference's points: point j of a row whose first point
// has error e has error e + t*j (t = 2*minor), and the next point starts a new
// row after the first j with e + t*j >= 0. So a row holds n = j + 1 points,
// j = 0 when e >= 0 and ceil(-e / t) otherwise. Let f = e + t*j (0 <= f < t
// when j > 0, and 0 <= e < t when j = 0, so always 0 <= f < t); the next row
// starts at e' = f + t - 2*major = f - D with D = 2*(major - minor) >= 0.
// Writing D = Q*t + R (0 <= R < t), its run has j' = ceil((D - f) / t), or 0
// when D - f <= 0; since -t < R - f < t this is Q + 1 when f < R and Q
// otherwise, and then f' = e' + t*j' = f - R, plus t when f < R. The first row
// takes j from one division, the rest from Q and R alone.
//
// Why one update per row records what the points would: going right, the
// points' x grow, so the first point lowers spanLeft if any point does (the
// later ones are not below it) and the last raises spanRight if any does
// (each later one is above the earlier ones), leaving its attributes; going
// left, the roles of the first and last point swap. A one-point row is both.
template <bool kXMajor, typename Attributes>
inline void walkInside(int x, int y, int sx, int sy, int64_t err, int64_t errMinor, int64_t errBoth, int64_t points,
                       Attributes attributes) {
    int16_t* const spanLeft = spanBuffer.spanLeft;
    int16_t* const spanRight = spanBuffer.spanRight;
    if constexpr (kXMajor) {
        // Inside the area every coordinate and error term is far below 2^31.
        const int32_t t = static_cast<int32_t>(errMinor);
        const int32_t d = static_cast<int32_t>(-errBoth);
        int32_t run = static_cast<int32_t>(points);  // a horizontal walk is one row
        int32_t f = 0, q = 0, r = 0;
        if (t > 0) {
            // The walk starts at e = 2*minor - major, so the first row's
            // j = ceil(-e / t) (0 when e >= 0) is floor((major - 1) / t)
            // either way, which is floor(floor((major - 1) / 2) / minor);
            // likewise Q = floor((major - minor) / minor) and R = D - Q*t.
            // Both divisions go through the reciprocal table.
            const int32_t e = static_cast<int32_t>(err);
            const int32_t minor = t >> 1;
            const int32_t major = t - e;
            const int32_t j = raster::divideRow((major - 1) >> 1, minor);
            f = e + t * j;
            run = j + 1;
            q = raster::divideRow(d >> 1, minor);
            r = d - q * t;
        }
        int32_t remaining = static_cast<int32_t>(points);
        for (;;) {
            const int32_t n = std::min(run, remaining);
            const int xLast = x + sx * (n - 1);
            const Attributes last = n == 1 ? attributes : attributes.advancedBy(n - 1);
            const int low = sx > 0 ? x : xLast;
            const int high = sx > 0 ? xLast : x;
            const bool lowers = low < spanLeft[y];
            const bool raises = high > spanRight[y];
            spanLeft[y] = static_cast<int16_t>(lowers ? low : spanLeft[y]);
            spanRight[y] = static_cast<int16_t>(raises ? high : spanRight[y]);
            (sx > 0 ? attributes : last).setLeftIf(y, lowers);
            (sx > 0 ? last : attributes).setRightIf(y, raises);
            remaining -= n;
            if (remaining <= 0) return;
            attributes = last;
            attributes.advance();
            x = xLast + sx;
            y += sy;
            const bool extra = f < r;
            run = 1 + q + extra;
            f = f - r + (extra ? t : 0);
        }
    }
    for (int64_t i = 0; i < points; ++i) {
        const bool lowers = x < spanLeft[y];
        const bool raises = x > spanRight[y];
        spanLeft[y] = static_cast<int16_t>(lowers ? x : spanLeft[y]);
        spanRight[y] = static_cast<int16_t>(raises ? x : spanRight[y]);
        attributes.setLeftIf(y, lowers);
        attributes.setRightIf(y, raises);
        const bool both = err >= 0;
        err += both ? errBoth : errMinor;
        y += sy;
        x += both ? sx : 0;
        attributes.advance();
    }
}

#if ORVEX_RASTER_X86
// The vector forms of walkInside: eight rows a block. A walk inside the area
// touches each of its rows once, with one run of consecutive points (one
// point on a y-major walk), and what a run records depends only on its row's
// ends, so the rows can be taken in any order. A block is moved up to stay
// inside the buffer's rows; a row met twice changes nothing the second time
// (its comparisons fail), and lanes whose rows the walk does not reach change
// nothing at all.
//
// The closed form used by both: m(k), the minor moves made by the first k
// steps, is floor((2*minor*k + major) / (2*major)) (BresenhamSteps' form,
// whose numerator e0 + 2*minor*(k-1) + 2*major is this one; it gives 0 for
// k = 0).
template <typename Attributes>
struct VectorAttributes {
    __m256i value[Attributes::kChannels], increment[Attributes::kChannels];
};

template <typename Attributes>
ORVEX_TARGET_AVX2 inline VectorAttributes<Attributes> vectorAttributes(const Attributes& start) {
    VectorAttributes<Attributes> a;
    for (int c = 0; c < Attributes::kChannels; ++c) {
        a.value[c] = _mm256_set1_epi32(start.value(c));
        a.increment[c] = _mm256_set1_epi32(start.increment(c));
    }
    return a;
}

// Eight 32-bit lanes as 16-bit ones (every lane fits).
ORVEX_TARGET_AVX2 inline __m128i narrow16(__m256i v) {
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packs_epi32(v, v), 0x08));
}

// Rows base..base+7: where `valid`, the row's lowest point (column low, point
// kLow) lowers spanLeft if below it and its highest (high, kHigh) raises
// spanRight if above it, each with its point's attributes, start + k *
// increment (wrapping as k additions would).
template <typename Attributes>
ORVEX_TARGET_AVX2 inline void recordRows8(int base, __m256i valid, __m256i low, __m256i high, __m256i kLow,
                                          __m256i kHigh, const VectorAttributes<Attributes>& a) {
    const __m128i valid16 = narrow16(valid);
    __m128i* const leftAt = reinterpret_cast<__m128i*>(spanBuffer.spanLeft + base);
    __m128i* const rightAt = reinterpret_cast<__m128i*>(spanBuffer.spanRight + base);
    const __m128i left = _mm_loadu_si128(leftAt);
    const __m128i right = _mm_loadu_si128(rightAt);
    const __m128i low16 = narrow16(low), high16 = narrow16(high);
    const __m128i lowers = _mm_and_si128(valid16, _mm_cmpgt_epi16(left, low16));
    const __m128i raises = _mm_and_si128(valid16, _mm_cmpgt_epi16(high16, right));
    _mm_storeu_si128(leftAt, _mm_blendv_epi8(left, low16, lowers));
    _mm_storeu_si128(rightAt, _mm_blendv_epi8(right, high16, raises));
    const __m256i lowers32 = _mm256_cvtepi16_epi32(lowers);
    const __m256i raises32 = _mm256_cvtepi16_epi32(raises);
    for (int c = 0; c < Attributes::kChannels; ++c) {
        const __m256i vLow = _mm256_add_epi32(a.value[c], _mm256_mullo_epi32(kLow, a.increment[c]));
        const __m256i vHigh = _mm256_add_epi32(a.value[c], _mm256_mullo_epi32(kHigh, a.increment[c]));
        __m256i* const l = reinterpret_cast<__m256i*>(Attributes::leftArray(c) + base);
        __m256i* const r = reinterpret_cast<__m256i*>(Attributes::rightArray(c) + base);
        _mm256_storeu_si256(l, _mm256_blendv_epi8(_mm256_loadu_si256(l), vLow, lowers32));
        _mm256_storeu_si256(r, _mm256_blendv_epi8(_mm256_loadu_si256(r), vHigh, raises32));
    }
}

// Eight truncating divisions n / d by one divisor's reciprocals.
ORVEX_TARGET_AVX2 inline __m256i divide8(__m256i n, __m256d reciprocal) {
    return _mm256_setr_m128i(raster::divideByReciprocals(_mm256_castsi256_si128(n), reciprocal),
                             raster::divideByReciprocals(_mm256_extracti128_si256(n, 1), reciprocal));
}

// The lowest row of a walk's rows, the walk starting at y0 and moving by sy
// over `rows` rows.
inline int lowestRow(int y0, int sy, int rows) { return sy > 0 ? y0 : y0 - (rows - 1); }

// The rows an attribute walk records, strictly inside the area's top and
// bottom, as lanes of rows base..base+7.
ORVEX_TARGET_AVX2 inline __m256i recordableRows(int base) {
    const __m256i row = _mm256_add_epi32(_mm256_set1_epi32(base), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    return _mm256_and_si256(_mm256_cmpgt_epi32(row, _mm256_set1_epi32(drawAreaTop)),
                            _mm256_cmpgt_epi32(_mm256_set1_epi32(drawAreaBottom), row));
}

// One point per row (y-major, or an exact diagonal, whose y-major form
// visits the same points): point k lies on row y0 + sy*k at x0 + sx*m(k).
// The numerator is not negative and below 2^31, and the divisor 2*major is
// at most 1022 (the edge's rows lie within the 512 rows), so the
// double-precision division of raster_path.h gives m(k) exactly.
template <typename Attributes>
ORVEX_TARGET_AVX2 void walkRowsAvx2(int x0, int y0, int sx, int sy, int minor, int major, int points,
                                    const Attributes& start) {
    const VectorAttributes<Attributes> a = vectorAttributes(start);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256d reciprocal = raster::rowReciprocals(_mm_set1_epi32(2 * major));
    const __m256i twoMinor = _mm256_set1_epi32(2 * minor);
    const __m256i majorV = _mm256_set1_epi32(major);
    const __m256i xStart = _mm256_set1_epi32(x0);
    const __m256i xSign = _mm256_set1_epi32(sx);
    const __m256i pointsV = _mm256_set1_epi32(points);
    const int rowLo = lowestRow(y0, sy, points);
    const int rowEnd = std::min(rowLo + points, int{drawAreaBottom});
    for (int row = std::max(rowLo, drawAreaTop + 1); row < rowEnd; row += 8) {
        const int base = std::min(row, kVramHeight - 8);
        // k of each lane's row.
        const __m256i k = sy > 0 ? _mm256_add_epi32(_mm256_set1_epi32(base - y0), lane)
                                 : _mm256_sub_epi32(_mm256_set1_epi32(y0 - base), lane);
        const __m256i valid = _mm256_and_si256(
            recordableRows(base),
            _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), k), _mm256_cmpgt_epi32(pointsV, k)));
        const __m256i moves = divide8(_mm256_add_epi32(_mm256_mullo_epi32(k, twoMinor), majorV), reciprocal);
        const __m256i x = _mm256_add_epi32(xStart, _mm256_sign_epi32(moves, xSign));
        recordRows8(base, valid, x, x, k, k, a);
    }
}

// Several points per row (x-major, 0 < minor < major): row y0 + sy*j holds
// points kFirst(j) to kFirst(j + 1) - 1 (the last row up to the walk's last
// point), where kFirst(j), the first k with m(k) >= j, is
// ceil(major*(2j - 1) / (2*minor)) = floor((major*(2j - 1) + 2*minor - 1) /
// (2*minor)) for j >= 1, and 0 for j = 0 (there the same expression is at
// most 0: its numerator is below 2*minor). The numerators for the rows the
// walk reaches are below 2^31 and the divisor 2*minor is at most 1022, so
// the division is exact as above. Going right the run's first point is its
// lowest and its last its highest; going left the other way round (the same
// choice walkInside makes, one update per row).
template <typename Attributes>
ORVEX_TARGET_AVX2 void walkRunRowsAvx2(int x0, int y0, int sx, int sy, int minor, int major, int points,
                                       const Attributes& start) {
    const VectorAttributes<Attributes> a = vectorAttributes(start);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256d reciprocal = raster::rowReciprocals(_mm_set1_epi32(2 * minor));
    const __m256i twoMajor = _mm256_set1_epi32(2 * major);
    const __m256i offset = _mm256_set1_epi32(2 * minor - 1 - major);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i xStart = _mm256_set1_epi32(x0);
    const __m256i xSign = _mm256_set1_epi32(sx);
    const __m256i pointsV = _mm256_set1_epi32(points);
    // The walk's rows: m of its last point, plus one.
    const int rows = raster::divideRow(2 * minor * (points - 1) + major, 2 * major) + 1;
    const int rowLo = lowestRow(y0, sy, rows);
    const int rowEnd = std::min(rowLo + rows, int{drawAreaBottom});
    for (int row = std::max(rowLo, drawAreaTop + 1); row < rowEnd; row += 8) {
        const int base = std::min(row, kVramHeight - 8);
        const __m256i j = sy > 0 ? _mm256_add_epi32(_mm256_set1_epi32(base - y0), lane)
                                 : _mm256_sub_epi32(_mm256_set1_epi32(y0 - base), lane);
        const __m256i numerator = _mm256_add_epi32(_mm256_mullo_epi32(j, twoMajor), offset);
        const __m256i first = _mm256_max_epi32(divide8(numerator, reciprocal), zero);
        const __m256i next = divide8(_mm256_add_epi32(numerator, twoMajor), reciprocal);
        const __m256i last = _mm256_sub_epi32(_mm256_min_epi32(next, pointsV), one);
        const __m256i valid = _mm256_and_si256(
            recordableRows(base), _mm256_andnot_si256(_mm256_cmpgt_epi32(zero, j), _mm256_cmpgt_epi32(pointsV, first)));
        const __m256i xFirst = _mm256_add_epi32(xStart, _mm256_sign_epi32(first, xSign));
        const __m256i xLast = _mm256_add_epi32(xStart, _mm256_sign_epi32(last, xSign));
        if (sx > 0)
            recordRows8(base, valid, xFirst, xLast, first, last, a);
        else
            recordRows8(base, valid, xLast, xFirst, last, first, a);
    }
}

// The attribute walkers' entry on the Avx2 path: an edge wholly inside the
// area's rows and columns goes straight to the vector walks, which leave out
// its points on the area's top and bottom rows as walkClipped does (every
// point of a row is recorded or none is, and the rows' order does not
// matter), a horizontal one (one row, one run) to one update of the row's
// two ends as walkInside makes it; false for any other edge.
template <typename Attributes>
inline bool walkInsideAvx2(int xStart, int yStart, int xEnd, int yEnd, int dx, int dy, int count,
                           const Attributes& start) {
    if (!raster::avx2()) return false;
    if (std::min(yStart, yEnd) < std::max<int>(drawAreaTop, 0) ||
        std::max(yStart, yEnd) > std::min<int>(drawAreaBottom, kVramHeight - 1) ||
        std::min(xStart, xEnd) < drawAreaLeft || std::max(xStart, xEnd) > drawAreaRight)
        return false;
    const int sx = xStart > xEnd ? -1 : 1;
    const int sy = yStart > yEnd ? -1 : 1;
    if (dy == 0) {
        if (yStart <= drawAreaTop || yStart >= drawAreaBottom) return true;  // a row never recorded
        // Going right the first point is the run's lowest and the last its
        // highest, going left the other way round.
        const int y = yStart;
        const int xLast = xStart + sx * (count - 1);
        const Attributes last = start.advancedBy(count - 1);
        const int low = std::min(xStart, xLast), high = std::max(xStart, xLast);
        if (low < spanBuffer.spanLeft[y]) {
            spanBuffer.spanLeft[y] = static_cast<int16_t>(low);
            (sx > 0 ? start : last).setLeft(y);
        }
        if (high > spanBuffer.spanRight[y]) {
            spanBuffer.spanRight[y] = static_cast<int16_t>(high);
            (sx > 0 ? last : start).setRight(y);
        }
        return true;
    }
    if (dx > dy)
        walkRunRowsAvx2(xStart, yStart, sx, sy, dy, dx, count, start);
    else
        walkRowsAvx2(xStart, yStart, sx, sy, dx, dy, count, start);  // an exact diagonal too
    return true;
}
#endif

// The same walk from its first point, stepped one point at a time.
template <bool kInclusive, typename Attributes>
inline void walkAllPoints(int x, int y, int sx, int sy, int64_t dx, int64_t dy, bool xMajor, int64_t points,
                          const Attributes& attributes) {
    const int64_t major = xMajor ? dx : dy;
    const int64_t minor = xMajor ? dy : dx;
    walkPoints<kInclusive>(x, y, sx, sy, 2 * minor - major, 2 * minor, 2 * (minor - major), xMajor, points,
                           attributes);
}

// Records a run of points xFirst..xLast (xFirst <= xLast) on row y as walkEdge
// would record them one by one. Without attributes the order of the points
// does not matter: a clamp sets its end outright, and every inside point lies
// between the area's edges, so a row ends up with the area's edge where any
// point lay beyond it and with the run's extreme inside point otherwise.
inline void recordRun(int y, int xFirst, int xLast) {
    if (y < drawAreaTop || y > drawAreaBottom) return;
    const int left = drawAreaLeft;
    const int right = drawAreaRight;
    int16_t& spanLeft = spanBuffer.spanLeft[y];
    int16_t& spanRight = spanBuffer.spanRight[y];
    if (xFirst < left) spanLeft = static_cast<int16_t>(left);
    if (xLast > right && xLast >= left) spanRight = static_cast<int16_t>(right);
    const int insideFirst = std::max(xFirst, left);
    const int insideLast = std::min(xLast, right);
    if (insideFirst <= insideLast) {
        if (insideFirst < spanLeft) spanLeft = static_cast<int16_t>(insideFirst);
        if (insideLast > spanRight) spanRight = static_cast<int16_t>(insideLast);
    }
}

// walkEdge's x-major walk of `points` points from (x, y) with error term err:
// the points of each row form one run of consecutive x, so the Bresenham
// sequence is stepped in registers and each run recorded once.
inline void walkRuns(int x, int y, int sx, int sy, int64_t err, int64_t errMinor, int64_t errBoth, int64_t points) {
    int runStart = x;
    for (int64_t i = 1; i < points; ++i) {
        if (err < 0) {
            err += errMinor;
            x += sx;
        } else {
            err += errBoth;
            recordRun(y, std::min(runStart, x), std::max(runStart, x));
            x += sx;
            y += sy;
            runStart = x;
        }
    }
    recordRun(y, std::min(runStart, x), std::max(runStart, x));
}

// Offsets k >= 0 from c0 in direction s (+1 or -1) with lo <= c0 + s*k <= hi,
// as the half-open range [first, last + 1); empty when first >= last + 1.
struct StepRange {
    int64_t begin, end;
};
inline StepRange offsetsWithin(int64_t c0, int s, int64_t lo, int64_t hi) {
    StepRange r = s > 0 ? StepRange{lo - c0, hi - c0 + 1} : StepRange{c0 - hi, c0 - lo + 1};
    if (r.begin < 0) r.begin = 0;
    return r;
}

// The walk of `points` points from (x0, y0) with 0 <= minor <= major, visiting
// only what can change the buffer. A point records only on the rows that pass
// the vertical test, and the walk's rows change monotonically, so the steps on
// those rows form one range and the rest are jumped over in closed form. On an
// x-major edge the points of a row are consecutive and their x monotonic, so
// of those beyond the drawing area's left edge (or beyond its right edge) only
// the last one on each row matters: each such point sets the same end outright,
// and the last one leaves its attributes. Only the points inside the area's
// columns are recorded one by one.
template <bool kInclusive, typename Attributes>
void walkClipped(int x0, int y0, int sx, int sy, int64_t dx, int64_t dy, bool xMajor, int64_t points,
                 const Attributes& start) {
    const int rowLo = kInclusive ? drawAreaTop : drawAreaTop + 1;
    const int rowHi = kInclusive ? drawAreaBottom : drawAreaBottom - 1;
    if (rowLo > rowHi) return;
    const int64_t major = xMajor ? dx : dy;
    const int64_t minor = xMajor ? dy : dx;
    const BresenhamSteps steps(major, minor);
    constexpr bool kRuns = std::is_same_v<Attributes, NoAttributes>;

    // The walk of `n` points from the state after k steps.
    const auto walkFrom = [&](int64_t k, int64_t n) {
        const int64_t moves = steps.minorMoves(k);
        const int x = static_cast<int>(x0 + sx * (xMajor ? k : moves));
        const int y = static_cast<int>(y0 + sy * (xMajor ? moves : k));
        const int64_t err = steps.errorAfter(k, moves);
        if (kRuns && xMajor)
            walkRuns(x, y, sx, sy, err, steps.twoMinor, steps.twoMinor - steps.twoMajor, n);
        else
            walkPoints<kInclusive>(x, y, sx, sy, err, steps.twoMinor, steps.twoMinor - steps.twoMajor, xMajor, n,
                                   start.advancedBy(k));
    };

    // An edge inside the recordable rows and the area's columns has nothing
    // to jump over.
    const int64_t x1 = x0 + sx * dx, y1 = y0 + sy * dy;
    if (std::min<int64_t>(y0, y1) >= rowLo && std::max<int64_t>(y0, y1) <= rowHi &&
        std::min<int64_t>(x0, x1) >= drawAreaLeft && std::max<int64_t>(x0, x1) <= drawAreaRight) {
        if (!kRuns && !raster::scalar()) {
            const int64_t errBoth = steps.twoMinor - steps.twoMajor;
            // An exact diagonal has one point per row: the y-major walk
            // visits the same points with the same attributes.
            if (xMajor && dx != dy) {
                walkInside<true>(x0, y0, sx, sy, steps.e0, steps.twoMinor, errBoth, points, start);
                return;
            }
            walkInside<false>(x0, y0, sx, sy, steps.e0, steps.twoMinor, errBoth, points, start);
            return;
        }
        walkFrom(0, points);
        return;
    }

    const StepRange rows = offsetsWithin(y0, sy, rowLo, rowHi);
    if (rows.begin >= rows.end) return;
    StepRange range = rows;
    if (xMajor) {
        // The walk makes `minor` moves along y in all; a row range reaching
        // past them lets every remaining step through.
        range.begin = steps.firstStepWithMoves(rows.begin);
        range.end = rows.end > minor ? points : steps.firstStepWithMoves(rows.end);
    }
    if (range.end > points) range.end = points;
    if (range.begin >= range.end) return;
    // One point per row on a y-major edge; on an x-major one with a slope of
    // at least 1/8, a few per row, fewer steps than jumping row by row costs.
    if (!xMajor || major < 8 * minor) {
        walkFrom(range.begin, range.end - range.begin);
        return;
    }

    // Along x the steps fall into three ranges: before b1, b1 to b2 (inside
    // the area's columns) and from b2 on. Going right, the first lies left of
    // the area; going left, right of it. Points right of the area are those
    // that the left test lets through, x >= max(left, right + 1).
    const int64_t left = drawAreaLeft;
    const int64_t beyondRight = std::max<int64_t>(drawAreaLeft, int64_t{drawAreaRight} + 1);
    const int64_t b1 = sx > 0 ? left - x0 : x0 - beyondRight + 1;
    const int64_t b2 = sx > 0 ? beyondRight - x0 : x0 - left + 1;
    const auto lastOnEachRow = [&](int64_t a, int64_t b) {
        while (a < b) {
            const int64_t moves = steps.minorMoves(a);
            const int64_t next = std::min(b, steps.firstStepWithMoves(moves + 1));
            const int64_t k = next - 1;
            recordPoint(static_cast<int>(x0 + sx * k), static_cast<int>(y0 + sy * moves), start.advancedBy(k));
            a = next;
        }
    };
    const int64_t insideBegin = std::clamp(b1, range.begin, range.end);
    const int64_t insideEnd = std::clamp(b2, insideBegin, range.end);
    lastOnEachRow(range.begin, insideBegin);
    if (insideBegin < insideEnd) walkFrom(insideBegin, insideEnd - insideBegin);
    lastOnEachRow(insideEnd, range.end);
}

}  // namespace

void walkEdge(int16_t xStart, int16_t yStart, int16_t xEnd, int16_t yEnd) {
    const int32_t dx = xEnd > xStart ? xEnd - xStart : xStart - xEnd;
    const int32_t dy = yEnd > yStart ? yEnd - yStart : yStart - yEnd;
    const bool xMajor = dx >= dy;
    const int32_t count = xMajor ? dx : dy;
    updateRowRange(yStart, yEnd);
    if (count <= 0) return;
    const int sx = xStart > xEnd ? -1 : 1;
    const int sy = yStart > yEnd ? -1 : 1;
    if (dx == 0) {
        // Vertical: the same x on every row, so each row takes the same
        // update and the rows can be done in one pass the compiler vectorises.
        const int first = std::max<int>(std::min(yStart, yEnd), drawAreaTop);
        const int last = std::min<int>(std::max(yStart, yEnd), drawAreaBottom);
        const int x = xStart;
        int16_t* const spanLeft = spanBuffer.spanLeft;
        int16_t* const spanRight = spanBuffer.spanRight;
        if (x < drawAreaLeft) {
            for (int y = first; y <= last; ++y) spanLeft[y] = static_cast<int16_t>(drawAreaLeft);
        } else if (x > drawAreaRight) {
            for (int y = first; y <= last; ++y) spanRight[y] = static_cast<int16_t>(drawAreaRight);
        } else {
            const int16_t value = static_cast<int16_t>(x);
            for (int y = first; y <= last; ++y) {
                spanLeft[y] = std::min(spanLeft[y], value);
                spanRight[y] = std::max(spanRight[y], value);
            }
        }
        return;
    }
    if (dx == dy) {
        // Exact diagonal: point k is (xStart + k sx, yStart + k sy). Visit only
        // the points whose row lies inside the area.
        const int kFirst = std::max(0, sy > 0 ? drawAreaTop - yStart : yStart - drawAreaBottom);
        const int kLast = std::min(count, sy > 0 ? drawAreaBottom - yStart : yStart - drawAreaTop);
        const int left = drawAreaLeft;
        const int right = drawAreaRight;
        int16_t* const spanLeft = spanBuffer.spanLeft;
        int16_t* const spanRight = spanBuffer.spanRight;
        for (int k = kFirst; k <= kLast; ++k) {
            const int x = xStart + k * sx;
            const int y = yStart + k * sy;
            if (x < left) {
                spanLeft[y] = static_cast<int16_t>(left);
            } else if (x > right) {
                spanRight[y] = static_cast<int16_t>(right);
            } else {
                spanLeft[y] = static_cast<int16_t>(std::min<int>(spanLeft[y], x));
                spanRight[y] = static_cast<int16_t>(std::max<int>(spanRight[y], x));
            }
        }
        return;
    }
    if (dy == 0) {
        // Horizontal: one run.
        recordRun(yStart, std::min(xStart, xEnd), std::max(xStart, xEnd));
        return;
    }
    walkClipped<true>(xStart, yStart, sx, sy, dx, dy, xMajor, count + 1, NoAttributes{});
}

void walkEdgeColor(int16_t xStart, int16_t yStart, int16_t xEnd, int16_t yEnd, uint32_t colorStart,
                   uint32_t colorEnd) {
    const int32_t dx = xEnd > xStart ? xEnd - xStart : xStart - xEnd;
    const int32_t dy = yEnd > yStart ? yEnd - yStart : yStart - yEnd;
    const bool xMajor = dx >= dy;
    const int32_t count = xMajor ? dx : dy;
    updateRowRange(yStart, yEnd);
    if (count <= 0) return;
    // Top five bits of each 8-bit channel, placed at bits 16-20.
    const auto red = [](uint32_t c) { return static_cast<int32_t>((c << 13) & 0x1F0000u); };
    const auto green = [](uint32_t c) { return static_cast<int32_t>((c << 5) & 0x1F0000u); };
    const auto blue = [](uint32_t c) { return static_cast<int32_t>((c >> 3) & 0x1F0000u); };
    ColorAttributes attributes{red(colorStart),
                               green(colorStart),
                               blue(colorStart),
                               edgeDivide(red(colorEnd) - red(colorStart), count),
                               edgeDivide(green(colorEnd) - green(colorStart), count),
                               edgeDivide(blue(colorEnd) - blue(colorStart), count)};
#if ORVEX_RASTER_X86
    if (walkInsideAvx2(xStart, yStart, xEnd, yEnd, dx, dy, count, attributes)) return;
#endif
    walkClipped<false>(xStart, yStart, xStart > xEnd ? -1 : 1, yStart > yEnd ? -1 : 1, dx, dy, xMajor, count,
                       attributes);
}

void walkEdgeUV(int16_t xStart, int16_t yStart, int16_t xEnd, int16_t yEnd, int16_t uStart, int16_t vStart,
                int16_t uEnd, int16_t vEnd) {
    // This walker keeps its deltas in 16 bits: an edge 32768 pixels or more
    // long along an axis gets a negative delta there.
    const int16_t dx = wrap16(xEnd > xStart ? xEnd - xStart : xStart - xEnd);
    const int16_t dy = wrap16(yEnd > yStart ? yEnd - yStart : yStart - yEnd);
    const bool xMajor = dx >= dy;
    const int32_t count = xMajor ? dx : dy;
    updateRowRange(yStart, yEnd);
    if (count <= 0) return;
    const int32_t u = static_cast<int32_t>(static_cast<uint32_t>(int32_t{uStart}) << 16);
    const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(int32_t{vStart}) << 16);
    const int32_t uTo = static_cast<int32_t>(static_cast<uint32_t>(int32_t{uEnd}) << 16);
    const int32_t vTo = static_cast<int32_t>(static_cast<uint32_t>(int32_t{vEnd}) << 16);
    UVAttributes attributes{u, v, edgeDivide(subWrap(uTo, u), count), edgeDivide(subWrap(vTo, v), count)};
#if ORVEX_RASTER_X86
    if (walkInsideAvx2(xStart, yStart, xEnd, yEnd, dx, dy, count, attributes)) return;
#endif
    const int sx = xStart > xEnd ? -1 : 1;
    const int sy = yStart > yEnd ? -1 : 1;
    // A truncated delta below zero (an axis 32768 pixels or more long) breaks
    // the closed form's bounds on the error term: such an edge is stepped
    // point by point, at most 32767 steps.
    if (dx >= 0 && dy >= 0)
        walkClipped<false>(xStart, yStart, sx, sy, dx, dy, xMajor, count, attributes);
    else
        walkAllPoints<false>(xStart, yStart, sx, sy, dx, dy, xMajor, count, attributes);
}

#if ORVEX_RASTER_X86
namespace {

// Empties the sixteen rows from row y on, or the last sixteen rows of the
// buffer where fewer remain.
ORVEX_TARGET_AVX2 inline void emptyRows(int y) {
    const int at = std::min(y, kVramHeight - 16);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(spanBuffer.spanLeft + at), _mm256_set1_epi16(kSpanLeftEmpty));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(spanBuffer.spanRight + at), _mm256_set1_epi16(kSpanRightEmpty));
}

// The closed outline's rows eight at a time: each block computed in
// registers from every edge in the walk's order (a row's outcome depends only
// on the updates of that row, in order), then stored once. The polygon's
// last row, which no textured filler draws, and the blocks' rows past it
// store empty ends (a last block of that row alone is not computed); the
// attributes of rows without points keep what the buffer held.
template <int N>
ORVEX_TARGET_AVX2 bool walkInsideUVAvx2(const int16_t (&xs)[N], const int16_t (&ys)[N], const int16_t (&us)[N],
                                        const int16_t (&vs)[N]) {
    int top, bottom;
    if (!raster::polygonInside(xs, ys, top, bottom)) return false;
    // resetSpans, sixteen rows a store: the rows past the touched range
    // already hold the empty values, and a store is moved up to stay inside
    // the arrays. The first 32 rows are emptied without a test (the range a
    // small polygon leaves takes one or two stores, an unpredictable count),
    // the rest, if any, by the loop.
    const int touchedTop = std::min<int>(spanTouchedTop, kVramHeight - 16);
    emptyRows(touchedTop);
    emptyRows(touchedTop + 16);
    for (int y = touchedTop + 32; y <= spanTouchedBottom; y += 16) emptyRows(y);
    raster::InsideEdges<2> edges;
    raster::setInsideUVEdges(edges, xs, ys, us, vs);
    int32_t* const leftArrays[] = {spanBuffer.spanLeftU, spanBuffer.spanLeftV};
    int32_t* const rightArrays[] = {spanBuffer.spanRightU, spanBuffer.spanRightV};
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (int base = top; base < bottom; base += 8) {
        raster::RowBlock<2> b = raster::emptyRowBlock<2>();
#pragma GCC unroll 4
        for (int i = 0; i < N; ++i) raster::applyEdge(edges, i, base, b);
        // The rows with points above the last row; the others stay empty and
        // keep their attributes.
        const __m256i recorded = _mm256_andnot_si256(_mm256_cmpgt_epi32(b.left, b.right),
                                                     _mm256_cmpgt_epi32(_mm256_set1_epi32(bottom - base), lane));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(spanBuffer.spanLeft + base),
                         narrow16(_mm256_blendv_epi8(_mm256_set1_epi32(kSpanLeftEmpty), b.left, recorded)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(spanBuffer.spanRight + base),
                         narrow16(_mm256_blendv_epi8(_mm256_set1_epi32(kSpanRightEmpty), b.right, recorded)));
        for (int c = 0; c < 2; ++c) {
            __m256i* const l = reinterpret_cast<__m256i*>(leftArrays[c] + base);
            __m256i* const r = reinterpret_cast<__m256i*>(rightArrays[c] + base);
            _mm256_storeu_si256(l, _mm256_blendv_epi8(_mm256_loadu_si256(l), b.leftValue[c], recorded));
            _mm256_storeu_si256(r, _mm256_blendv_epi8(_mm256_loadu_si256(r), b.rightValue[c], recorded));
        }
    }
    // Every edge's rows lie inside the area: the range is the vertices' rows.
    spanBuffer.spanTop = static_cast<int16_t>(top);
    spanBuffer.spanBottom = static_cast<int16_t>(bottom);
    spanTouchedTop = static_cast<int16_t>(top);
    spanTouchedBottom = static_cast<int16_t>(bottom);
    return true;
}

}  // namespace
#endif

bool walkInsideUV(const int16_t (&xs)[3], const int16_t (&ys)[3], const int16_t (&us)[3], const int16_t (&vs)[3]) {
#if ORVEX_RASTER_X86
    if (raster::avx2()) return walkInsideUVAvx2(xs, ys, us, vs);
#endif
    return false;
}

bool walkInsideUV(const int16_t (&xs)[4], const int16_t (&ys)[4], const int16_t (&us)[4], const int16_t (&vs)[4]) {
#if ORVEX_RASTER_X86
    if (raster::avx2()) return walkInsideUVAvx2(xs, ys, us, vs);
#endif
    return false;
}

}  // namespace orvex
