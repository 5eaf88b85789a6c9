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

}  // namespace

void walkEdge(int16_t xStart, int16_t yStart, int16_t xEnd, int16_t yEnd) {
    const int32_t dx = xEnd > xStart ? xEnd - xStart : xStart - xEnd;
    const int32_t dy = yEnd > yStart ? yEnd - yStart : yStart - yEnd;
    const bool xMajor = dx >= dy;
    const int32_t count = xMajor ? dx : dy;
    updateRowRange(yStart, yEnd);
    if (count <= 0) return;
    walkPoints<true>(xStart, yStart, xStart > xEnd ? -1 : 1, yStart > yEnd ? -1 : 1, dx, dy, xMajor, count + 1,
                     NoAttributes{});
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
