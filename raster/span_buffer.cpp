#include "raster/span_buffer.h"

#include <algorithm>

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

// 16.16 attributes are stepped with wrapping 32-bit additions, as the
// processor's own integer unit does.
constexpr int32_t addWrap(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t subWrap(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

struct NoAttributes {
    void setLeft(int) const {}
    void setRight(int) const {}
    void advance() const {}
};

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
    void advance() {
        r = addWrap(r, dr);
        g = addWrap(g, dg);
        b = addWrap(b, db);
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
    void advance() {
        u = addWrap(u, du);
        v = addWrap(v, dv);
    }
};

// Widens the row range by the edge's rows (clamped to the drawing area) and
// the touched range by the rows the walk can record.
void updateRowRange(int yStart, int yEnd) {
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

// Bresenham walk from (x, y): `points` points are visited, each recorded and
// then followed by one step. kInclusive selects walkEdge's vertical test
// (top <= y <= bottom) over the attribute walkers' strict one.
template <bool kInclusive, typename Attributes>
inline void walkPoints(int x, int y, int sx, int sy, int32_t dx, int32_t dy, bool xMajor, int points,
                       Attributes attributes) {
    const int top = drawAreaTop;
    const int bottom = drawAreaBottom;
    const int left = drawAreaLeft;
    const int right = drawAreaRight;
    int16_t* const spanLeft = spanBuffer.spanLeft;
    int16_t* const spanRight = spanBuffer.spanRight;
    // 64-bit error terms: walkEdgeUV's truncated deltas can drive the error
    // far from zero, and it must never overflow on a step that is recorded.
    int64_t err, errMinor, errBoth;
    if (xMajor) {
        err = 2 * int64_t{dy} - dx;
        errMinor = 2 * int64_t{dy};
        errBoth = 2 * (int64_t{dy} - dx);
    } else {
        err = 2 * int64_t{dx} - dy;
        errMinor = 2 * int64_t{dx};
        errBoth = 2 * (int64_t{dx} - dy);
    }
    for (int i = 0; i < points; ++i) {
        const bool rowInside = kInclusive ? (y >= top && y <= bottom) : (y > top && y < bottom);
        if (rowInside) {
            if (x < left) {
                spanLeft[y] = static_cast<int16_t>(left);
                attributes.setLeft(y);
            } else if (x > right) {
                spanRight[y] = static_cast<int16_t>(right);
                attributes.setRight(y);
            } else {
                if (x < spanLeft[y]) {
                    spanLeft[y] = static_cast<int16_t>(x);
                    attributes.setLeft(y);
                }
                if (x > spanRight[y]) {
                    spanRight[y] = static_cast<int16_t>(x);
                    attributes.setRight(y);
                }
            }
        }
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
    if (!xMajor) {
        // One point per row.
        walkPoints<true>(xStart, yStart, sx, sy, dx, dy, false, count + 1, NoAttributes{});
        return;
    }
    // x-major: the points of each row form one run of consecutive x. Step the
    // same Bresenham sequence in registers and record each run once.
    if (dy == 0) {
        recordRun(yStart, std::min(xStart, xEnd), std::max(xStart, xEnd));
        return;
    }
    int x = xStart;
    int y = yStart;
    int runStart = x;
    int32_t err = 2 * dy - dx;
    for (int32_t i = 0; i < count; ++i) {
        if (err < 0) {
            err += 2 * dy;
            x += sx;
        } else {
            err += 2 * (dy - dx);
            recordRun(y, std::min(runStart, x), std::max(runStart, x));
            x += sx;
            y += sy;
            runStart = x;
        }
    }
    recordRun(y, std::min(runStart, x), std::max(runStart, x));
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
                               (red(colorEnd) - red(colorStart)) / count,
                               (green(colorEnd) - green(colorStart)) / count,
                               (blue(colorEnd) - blue(colorStart)) / count};
    walkPoints<false>(xStart, yStart, xStart > xEnd ? -1 : 1, yStart > yEnd ? -1 : 1, dx, dy, xMajor, count,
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
    UVAttributes attributes{u, v, subWrap(uTo, u) / count, subWrap(vTo, v) / count};
    walkPoints<false>(xStart, yStart, xStart > xEnd ? -1 : 1, yStart > yEnd ? -1 : 1, dx, dy, xMajor, count,
                      attributes);
}

}  // namespace orvex
