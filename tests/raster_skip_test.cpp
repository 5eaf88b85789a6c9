// The walkers and the line stepper jump over the steps that cannot record or
// draw anything. These tests hold them to literal point-by-point stepping over
// random edges and lines whose ends lie anywhere in the 16-bit range.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gpu/state.h"
#include "raster/lines.h"
#include "raster/span_buffer.h"
#include "tests/support/gpu_test.h"

namespace orvex::test {
namespace {

// Sets how many random rounds a test runs. atoi gives 0 for text that is not a number, and a loop
// counting up to it then runs no rounds.
int casesFromEnv(int fallback) {
    if (const char* env = std::getenv("ORVEX_SKIP_CASES")) return std::atoi(env);
    return fallback;
}

uint32_t seedFromEnv(uint32_t fallback) {
    if (const char* env = std::getenv("ORVEX_SKIP_SEED")) return static_cast<uint32_t>(std::strtoul(env, nullptr, 0));
    return fallback;
}

// The closed form against literal stepping, for every edge up to 96 steps.
TEST(BresenhamStepsTest, ClosedFormMatchesLiteralStepping) {
    for (int64_t major = 1; major <= 96; ++major) {
        for (int64_t minor = 0; minor <= major; ++minor) {
            const BresenhamSteps steps(major, minor);
            // Entry k is the number of minor moves made before point k, so the braces must give
            // one element holding 0, not an empty vector. For major 4 and minor 2 the table starts
            // 0, 1, 1, 2, 2.
            std::vector<int64_t> movesAt{0};
            int64_t err = 2 * minor - major, moves = 0;
            for (int64_t k = 0; k <= 2 * major; ++k) {
                ASSERT_EQ(steps.minorMoves(k), moves) << major << " " << minor << " k " << k;
                ASSERT_EQ(steps.errorAfter(k, moves), err) << major << " " << minor << " k " << k;
                if (err < 0) {
                    err += 2 * minor;
                } else {
                    err += 2 * (minor - major);
                    ++moves;
                }
                movesAt.push_back(moves);
            }
            ASSERT_EQ(movesAt[major], minor);
            for (int64_t want = 0; want <= minor + 2; ++want) {
                int64_t k = 0;
                while (k < static_cast<int64_t>(movesAt.size()) && movesAt[k] < want) ++k;
                // A count missing from the table only means that the stepping stopped too soon:
                // with major 4 and minor 1, three moves first occur at point 10, one past the last
                // entry. Such a case is left unchecked below.
                const int64_t expected = k < static_cast<int64_t>(movesAt.size()) ? k : BresenhamSteps::kNever;
                // With minor 0 the error stays at -major, so the count never leaves 0 and kNever
                // is certain.
                if (minor == 0 && want > 0) {
                    EXPECT_EQ(steps.firstStepWithMoves(want), BresenhamSteps::kNever);
                } else if (expected != BresenhamSteps::kNever) {
                    ASSERT_EQ(steps.firstStepWithMoves(want), expected) << major << " " << minor << " want " << want;
                }
            }
        }
    }
    // The longest edges: 65535 steps along the major axis.
    const BresenhamSteps longest(65535, 65534);
    // One step of the 65535 goes without a minor move. The error starts at 65533 and drops by 2
    // per step, so it is -1 at step 32767; after that the moves resume and the last one ends at
    // point 65535.
    EXPECT_EQ(longest.minorMoves(65535), 65534);
    EXPECT_EQ(longest.firstStepWithMoves(65534), 65535);
}

// Literal walkers, stepping and recording every point, on their own buffer.
struct LiteralWalker {
    // Borrowed from the test, which must fill it with a copy of spanBuffer before both sides walk
    // the same edges. The drawing area comes from the shared globals.
    SpanBuffer& s;

    // Handles one point of an edge. setLeft and setRight store the attributes of the current point
    // for a row and run exactly when that end of the row is written, so ends and attributes stay
    // in step.
    template <typename SetLeft, typename SetRight>
    void record(int x, int y, bool inclusive, SetLeft setLeft, SetRight setRight) {
        // Flat edges accept the area's top and bottom rows; colour and texture edges need a row
        // strictly between them.
        const bool inside = inclusive ? (y >= drawAreaTop && y <= drawAreaBottom) : (y > drawAreaTop && y < drawAreaBottom);
        if (!inside) return;
        // A point outside the area writes the boundary column without comparing, so among several
        // such points on a row the last one leaves its attributes. In an area with left greater
        // than right, a point between the two counts as left, because this test comes first.
        if (x < drawAreaLeft) {
            s.spanLeft[y] = static_cast<int16_t>(drawAreaLeft);
            setLeft(y);
        } else if (x > drawAreaRight) {
            s.spanRight[y] = static_cast<int16_t>(drawAreaRight);
            setRight(y);
        } else {
            // Both ends are tested, as the first point on an empty row has to become left and
            // right at once. The comparisons are strict, so a later point at the same column does
            // not replace the attributes.
            if (x < s.spanLeft[y]) {
                s.spanLeft[y] = static_cast<int16_t>(x);
                setLeft(y);
            }
            if (x > s.spanRight[y]) {
                s.spanRight[y] = static_cast<int16_t>(x);
                setRight(y);
            }
        }
    }

    void rowRange(int yStart, int yEnd) {
        // Works from the edge's two ends alone, whether or not a point gets recorded. With area
        // rows 100 to 200 and an edge from row 10 to 20, a freshly reset buffer ends with spanTop
        // 100 and spanBottom 20, an empty range.
        const int lo = std::min(yStart, yEnd), hi = std::max(yStart, yEnd);
        if (hi > drawAreaBottom)
            s.spanBottom = static_cast<int16_t>(drawAreaBottom);
        else if (hi > s.spanBottom)
            s.spanBottom = static_cast<int16_t>(hi);
        if (lo < drawAreaTop)
            s.spanTop = static_cast<int16_t>(drawAreaTop);
        else if (lo < s.spanTop)
            s.spanTop = static_cast<int16_t>(lo);
    }

    // Steps `points` points with deltas dx, dy (any sign), calling visit(k, x, y).
    template <typename Visit>
    static void step(int x, int y, int xEnd, int yEnd, int32_t dx, int32_t dy, int64_t points, Visit visit) {
        const int sx = x > xEnd ? -1 : 1, sy = y > yEnd ? -1 : 1;
        const bool xMajor = dx >= dy;
        int64_t err = xMajor ? 2 * int64_t{dy} - dx : 2 * int64_t{dx} - dy;
        for (int64_t k = 0; k < points; ++k) {
            // The point is handed over before the step, so passing the major extent as `points`
            // leaves out the end and one more includes it. From (0, 0) to (4, 2) the five points
            // are (0, 0), (1, 1), (2, 1), (3, 2) and (4, 2).
            visit(k, x, y);
            if (err < 0) {
                err += xMajor ? 2 * int64_t{dy} : 2 * int64_t{dx};
                if (xMajor)
                    x += sx;
                else
                    y += sy;
            } else {
                err += xMajor ? 2 * (int64_t{dy} - dx) : 2 * (int64_t{dx} - dy);
                x += sx;
                y += sy;
            }
        }
    }

    void walkEdge(int xs, int ys, int xe, int ye) {
        const int32_t dx = std::abs(xe - xs), dy = std::abs(ye - ys);
        // Comes before the length check, so an edge with two equal ends can still widen the row
        // range although it records no point.
        rowRange(ys, ye);
        const int32_t count = std::max(dx, dy);
        if (count <= 0) return;
        const auto none = [](int) {};
        step(xs, ys, xe, ye, dx, dy, int64_t{count} + 1, [&](int64_t, int x, int y) { record(x, y, true, none, none); });
    }

    void walkEdgeColor(int xs, int ys, int xe, int ye, uint32_t c0, uint32_t c1) {
        const int32_t dx = std::abs(xe - xs), dy = std::abs(ye - ys);
        rowRange(ys, ye);
        const int32_t count = std::max(dx, dy);
        if (count <= 0) return;
        // Each channel's top five bits are moved to bits 16 to 20, leaving a 16-bit fraction
        // below. Red 0x40 becomes 0x80000, which is 8 << 16.
        const int32_t r0 = static_cast<int32_t>((c0 << 13) & 0x1F0000u), r1 = static_cast<int32_t>((c1 << 13) & 0x1F0000u);
        const int32_t g0 = static_cast<int32_t>((c0 << 5) & 0x1F0000u), g1 = static_cast<int32_t>((c1 << 5) & 0x1F0000u);
        const int32_t b0 = static_cast<int32_t>((c0 >> 3) & 0x1F0000u), b1 = static_cast<int32_t>((c1 >> 3) & 0x1F0000u);
        const int32_t dr = (r1 - r0) / count, dg = (g1 - g0) / count, db = (b1 - b0) / count;
        uint32_t r = static_cast<uint32_t>(r0), g = static_cast<uint32_t>(g0), b = static_cast<uint32_t>(b0);
        step(xs, ys, xe, ye, dx, dy, count, [&](int64_t, int x, int y) {
            record(
                x, y, false,
                [&](int row) {
                    s.spanLeftR[row] = static_cast<int32_t>(r);
                    s.spanLeftG[row] = static_cast<int32_t>(g);
                    s.spanLeftB[row] = static_cast<int32_t>(b);
                },
                [&](int row) {
                    s.spanRightR[row] = static_cast<int32_t>(r);
                    s.spanRightG[row] = static_cast<int32_t>(g);
                    s.spanRightB[row] = static_cast<int32_t>(b);
                });
            // Advances on points outside the area too, so a value depends on the point's index and
            // not on how many points were recorded. A walker that jumps ahead has to arrive at
            // this same sum.
            r += static_cast<uint32_t>(dr);
            g += static_cast<uint32_t>(dg);
            b += static_cast<uint32_t>(db);
        });
    }

    void walkEdgeUV(int xs, int ys, int xe, int ye, int16_t us, int16_t vs, int16_t ue, int16_t ve) {
        // The extents are cut to 16 bits, so 40000 becomes -25536 and the other axis sets the
        // length. The error then stays negative and the overlong axis does not move. If neither
        // extent is positive, the row range is all that can change.
        const int32_t dx = static_cast<int16_t>(std::abs(xe - xs)), dy = static_cast<int16_t>(std::abs(ye - ys));
        rowRange(ys, ye);
        const int32_t count = dx >= dy ? dx : dy;
        if (count <= 0) return;
        const uint32_t u0 = static_cast<uint32_t>(int32_t{us}) << 16, v0 = static_cast<uint32_t>(int32_t{vs}) << 16;
        const uint32_t u1 = static_cast<uint32_t>(int32_t{ue}) << 16, v1 = static_cast<uint32_t>(int32_t{ve}) << 16;
        // The difference is taken modulo 2^32 and then read as signed: from -32768 to 32767 it is
        // -1 in whole units, not 65535. The divisor is positive here, so the division cannot
        // overflow.
        const int32_t du = static_cast<int32_t>(u1 - u0) / count, dv = static_cast<int32_t>(v1 - v0) / count;
        uint32_t u = u0, v = v0;
        step(xs, ys, xe, ye, dx, dy, count, [&](int64_t, int x, int y) {
            record(
                x, y, false,
                [&](int row) {
                    s.spanLeftU[row] = static_cast<int32_t>(u);
                    s.spanLeftV[row] = static_cast<int32_t>(v);
                },
                [&](int row) {
                    s.spanRightU[row] = static_cast<int32_t>(u);
                    s.spanRightV[row] = static_cast<int32_t>(v);
                });
            u += static_cast<uint32_t>(du);
            v += static_cast<uint32_t>(dv);
        });
    }
};

class SkipTest : public GpuTest {
protected:
    // Each test has its own fixture and so starts from the same seed, which lets a failing run be
    // repeated with the same settings.
    std::mt19937 rng{seedFromEnv(0x5C1F0001u)};

    // Either order of bounds: inverted areas give lo > hi.
    int range(int lo, int hi) {
        if (lo > hi) std::swap(lo, hi);
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    }
    bool chance(int percent) { return range(0, 99) < percent; }

    void randomArea() {
        const int kind = range(0, 9);
        if (kind < 3) {  // small
            drawAreaLeft = range(0, 1000);
            drawAreaRight = drawAreaLeft + range(0, 23);
            drawAreaTop = range(0, 490);
            drawAreaBottom = drawAreaTop + range(0, 21);
        } else if (kind < 5) {  // full
            drawAreaLeft = drawAreaTop = 0;
            drawAreaRight = 1023;
            drawAreaBottom = 511;
        } else {  // anything, inverted included
            drawAreaLeft = range(0, 1023);
            drawAreaRight = range(0, 1023);
            drawAreaTop = range(0, 511);
            drawAreaBottom = range(0, 511);
        }
        drawAreaRight = std::min(drawAreaRight, 1023);
        drawAreaBottom = std::min(drawAreaBottom, 511);
    }

    // A coordinate on an axis whose area runs lo..hi: near the area, far
    // outside it, or at the ends of the 16-bit range.
    int coordinate(int lo, int hi) {
        switch (range(0, 5)) {
            case 0: return range(lo - 3, hi + 3);
            case 1: return range(lo - 200, hi + 200);
            case 2: return range(-32768, 32767);
            case 3: return chance(50) ? range(-32768, -32000) : range(32000, 32767);
            case 4: return range(-2000, 3000);
            default: return chance(50) ? lo + range(-1, 1) : hi + range(-1, 1);
        }
    }

    struct Edge {
        int xs, ys, xe, ye;
    };

    Edge randomEdge() {
        // Braced initialisers are evaluated left to right, so the draws happen in a fixed order
        // and a seed gives the same edge each time.
        Edge e{coordinate(drawAreaLeft, drawAreaRight), coordinate(drawAreaTop, drawAreaBottom),
               coordinate(drawAreaLeft, drawAreaRight), coordinate(drawAreaTop, drawAreaBottom)};
        if (chance(25)) {
            // Long and shallow: a few rows in or near the area, ends far away on x.
            e.ys = range(drawAreaTop - 4, drawAreaBottom + 4);
            // At most 40 row changes are spread over at least 40000 columns, so long runs of
            // points share a row outside the area. Such an x extent also turns negative in the
            // 16-bit arithmetic of the literal walkEdgeUV.
            e.ye = e.ys + range(-40, 40);
            e.xs = range(-32768, -20000);
            e.xe = range(20000, 32767);
            if (chance(50)) std::swap(e.xs, e.xe);
        } else if (chance(15)) {
            // Long and steep.
            e.xs = range(drawAreaLeft - 40, drawAreaRight + 40);
            e.xe = e.xs + range(-300, 300);
            e.ys = range(-32768, -20000);
            e.ye = range(20000, 32767);
            if (chance(50)) std::swap(e.ys, e.ye);
        }
        e.xs = std::clamp(e.xs, -32768, 32767);
        e.xe = std::clamp(e.xe, -32768, 32767);
        e.ys = std::clamp(e.ys, -32768, 32767);
        e.ye = std::clamp(e.ye, -32768, 32767);
        return e;
    }
};

TEST_F(SkipTest, WalkersMatchLiteralStepping) {
    static SpanBuffer model;
    LiteralWalker literal{model};
    const int polygons = casesFromEnv(4000);
    for (int n = 0; n < polygons; ++n) {
        randomArea();
        const int kind = range(0, 2);
        resetSpans();
        // Attribute arrays are never emptied: give both the same contents.
        std::memcpy(&model, &spanBuffer, sizeof model);
        std::ostringstream log;
        const int edges = range(1, 4);
        // The edges share one buffer without a reset in between, so later ones meet row ends left
        // by earlier ones and the tie rule comes into play.
        for (int i = 0; i < edges; ++i) {
            const Edge e = randomEdge();
            log << "(" << e.xs << "," << e.ys << ")->(" << e.xe << "," << e.ye << ") ";
            const auto x0 = static_cast<int16_t>(e.xs), y0 = static_cast<int16_t>(e.ys);
            const auto x1 = static_cast<int16_t>(e.xe), y1 = static_cast<int16_t>(e.ye);
            if (kind == 0) {
                walkEdge(x0, y0, x1, y1);
                literal.walkEdge(x0, y0, x1, y1);
            } else if (kind == 1) {
                const uint32_t c0 = static_cast<uint32_t>(rng()), c1 = static_cast<uint32_t>(rng());
                walkEdgeColor(x0, y0, x1, y1, c0, c1);
                literal.walkEdgeColor(x0, y0, x1, y1, c0, c1);
            } else {
                // Wide texture coordinates too, so the attributes wrap.
                const int span = chance(50) ? 255 : 32767;
                const auto t = [&] { return static_cast<int16_t>(range(-span - 1, span)); };
                const int16_t us = t(), vs = t(), ue = t(), ve = t();
                walkEdgeUV(x0, y0, x1, y1, us, vs, ue, ve);
                literal.walkEdgeUV(x0, y0, x1, y1, us, vs, ue, ve);
            }
        }
        // Compares the whole structure, including rows no edge touched and attributes behind
        // unchanged ends. The byte copy at the start made those parts equal, so a difference comes
        // from the walking.
        ASSERT_EQ(std::memcmp(&model, &spanBuffer, sizeof model), 0)
            << "walk " << n << " kind " << kind << " area (" << drawAreaLeft << "," << drawAreaTop << ")-("
            << drawAreaRight << "," << drawAreaBottom << ") edges " << log.str();
    }
}

// Hand-picked edges: entering and leaving through each side, a row's last
// clamped point carrying the attributes, ties on the area's edges.
TEST_F(SkipTest, ChosenEdgesMatchLiteralStepping) {
    static SpanBuffer model;
    LiteralWalker literal{model};
    // The first edge takes 65535 steps to move down one row. For the flat and colour walkers its
    // row 100 covers columns -32768 to -1 and row 101 begins at column 0, so with the full area
    // row 100 gets just a clamped left end.
    const Edge edges[] = {
        {-32768, 100, 32767, 101}, {32767, 101, -32768, 100}, {-32768, -32768, 32767, 32767},
        {32767, 32767, -32768, -32768}, {-30000, 200, 500, 201},  {500, 201, -30000, 200},
        {20, -32768, 21, 32767},    {-5, 150, 3000, 150},        {10, 149, 10, 30000},
        {-32768, 32767, 32767, -32768}, {0, 0, 65, 1},           {200, 5, -32000, 6},
    };
    // Given as left, top, right, bottom. The third is inverted on both axes and the fourth is a
    // single pixel, where no row is strictly between top and bottom and so just the flat kind can
    // record.
    const int areas[][4] = {{10, 5, 100, 300}, {0, 0, 1023, 511}, {100, 300, 10, 5}, {50, 150, 50, 150}};
    for (const auto& area : areas) {
        drawAreaLeft = area[0];
        drawAreaTop = area[1];
        drawAreaRight = area[2];
        drawAreaBottom = area[3];
        for (int kind = 0; kind < 3; ++kind) {
            for (const Edge& e : edges) {
                resetSpans();
                std::memcpy(&model, &spanBuffer, sizeof model);
                const auto x0 = static_cast<int16_t>(e.xs), y0 = static_cast<int16_t>(e.ys);
                const auto x1 = static_cast<int16_t>(e.xe), y1 = static_cast<int16_t>(e.ye);
                if (kind == 0) {
                    walkEdge(x0, y0, x1, y1);
                    literal.walkEdge(x0, y0, x1, y1);
                } else if (kind == 1) {
                    // The end colour is red 4, green 2, blue 1 after the cut to five bits, so each
                    // channel falls from 31 at its own rate and a swap between them would show.
                    walkEdgeColor(x0, y0, x1, y1, 0x00F8F8F8u, 0x00081020u);
                    literal.walkEdgeColor(x0, y0, x1, y1, 0x00F8F8F8u, 0x00081020u);
                } else {
                    walkEdgeUV(x0, y0, x1, y1, 0, 255, 255, 0);
                    literal.walkEdgeUV(x0, y0, x1, y1, 0, 255, 255, 0);
                }
                ASSERT_EQ(std::memcmp(&model, &spanBuffer, sizeof model), 0)
                    << "kind " << kind << " area " << area[0] << "," << area[1] << "-" << area[2] << "," << area[3]
                    << " edge (" << e.xs << "," << e.ys << ")->(" << e.xe << "," << e.ye << ")";
            }
        }
    }
}

// The line stepper with every working value in 16 bits, one pixel per step.
void literalLine(std::vector<uint16_t>& out, int16_t x0, int16_t y0, int16_t x1, int16_t y1) {
    const auto w = [](int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); };
    const int16_t dx = w(std::abs(x1 - x0)), dy = w(std::abs(y1 - y0));
    const int16_t sx = x0 > x1 ? -1 : 1, sy = y0 > y1 ? -1 : 1;
    const bool xMajor = dx >= dy;
    // An extent above 32767 has turned negative by now. If that happens to both axes the count is
    // negative and no point is visited.
    const int16_t count = xMajor ? dx : dy;
    int16_t err = xMajor ? w(2 * dy - dx) : w(2 * dx - dy);
    // A minor extent of 16383 doubles to 32766 and still fits; 16384 gives -32768, so the error
    // falls instead of rising.
    const int16_t incMinor = xMajor ? w(2 * dy) : w(2 * dx);
    const int16_t incBoth = xMajor ? w(2 * (dy - dx)) : w(2 * (dx - dy));
    int16_t x = x0, y = y0;
    for (int16_t i = 0; i < count; ++i) {
        // All four comparisons are strict, so pixels on the area's own boundary stay clear. The
        // stored value has to equal what plotLine writes, since the tests compare raw memory.
        if (x > drawAreaLeft && x < drawAreaRight && y > drawAreaTop && y < drawAreaBottom)
            out[static_cast<size_t>(y) * kVramWidth + x] = 0xFFFF;
        if (err < 0) {
            err = w(err + incMinor);
            if (xMajor)
                x = w(x + sx);
            else
                y = w(y + sy);
        } else {
            err = w(err + incBoth);
            x = w(x + sx);
            y = w(y + sy);
        }
    }
}

// Lines at the edge of where nothing wraps, crossing the area late in their
// walk: minor extents of 16384 and 16385, major minus minor of 16384 and
// 16385 (the error term reaches 32768 or -32770 on the wider ones).
TEST_F(SkipTest, LinesAtTheWrapLimitMatchLiteralStepping) {
    std::vector<uint16_t> model(static_cast<size_t>(kVramWidth) * kVramHeight, 0);
    const int extents[][2] = {{16383, 16383}, {16384, 16384}, {16390, 16383}, {16390, 16384},
                              {32767, 16383}, {32767, 16384}, {32767, 16382}, {32766, 16383},
                              {16384, 0},     {16385, 0},     {32767, 0},     {32767, 32767},
                              {16390, 16385}, {16395, 16385}, {20000, 16385}, {32767, 16385}};
    drawAreaLeft = 0;
    drawAreaTop = 0;
    drawAreaRight = 1023;
    drawAreaBottom = 511;
    for (const auto& e : extents) {
        // Bit 0 picks the major axis, bit 1 reverses the direction and bit 2 swaps just the x
        // ends, which makes the line lean the other way.
        for (int variant = 0; variant < 8; ++variant) {
            const bool xMajor = (variant & 1) != 0;
            const int ex = xMajor ? e[0] : e[1], ey = xMajor ? e[1] : e[0];
            // Through (500, 250), three quarters of the way along.
            const int x0 = 500 - ex * 3 / 4, y0 = 250 - ey * 3 / 4;
            int16_t a = static_cast<int16_t>(x0), b = static_cast<int16_t>(y0);
            int16_t p = static_cast<int16_t>(x0 + ex), q = static_cast<int16_t>(y0 + ey);
            if (x0 < -32768 || y0 < -32768 || x0 + ex > 32767 || y0 + ey > 32767) continue;
            if (variant & 2) std::swap(a, p), std::swap(b, q);
            if (variant & 4) std::swap(a, p);
            std::memset(vram, 0, sizeof(VramPixel) * kVramWidth * kVramHeight);
            std::fill(model.begin(), model.end(), 0);
            plotLine(a, b, p, q);
            literalLine(model, a, b, p, q);
            ASSERT_EQ(std::memcmp(vram, model.data(), sizeof(uint16_t) * model.size()), 0)
                << "(" << a << "," << b << ")->(" << p << "," << q << ")";
        }
    }
}

TEST_F(SkipTest, LinesMatchLiteralSixteenBitStepping) {
    std::vector<uint16_t> model(static_cast<size_t>(kVramWidth) * kVramHeight, 0);
    std::memset(vram, 0, sizeof(VramPixel) * kVramWidth * kVramHeight);
    const int lines = casesFromEnv(4000);
    for (int n = 0; n < lines; ++n) {
        randomArea();
        int x0 = coordinate(drawAreaLeft, drawAreaRight), y0 = coordinate(drawAreaTop, drawAreaBottom);
        int x1 = coordinate(drawAreaLeft, drawAreaRight), y1 = coordinate(drawAreaTop, drawAreaBottom);
        if (chance(40)) {
            // Extents near the 16-bit limits of the error term: a major extent
            // around 16384 or 32768, and minor extents around 16384 or near
            // the major one.
            const int major = chance(50) ? range(16300, 16500) : range(32600, 32767 + 200);
            const int pick = range(0, 3);
            // minor may come out longer than major, as with 16390 against 16300; the line is then
            // led by the other axis.
            const int minor = pick == 0   ? range(0, 300)
                              : pick == 1 ? range(16370, 16400)
                              : pick == 2 ? major - range(0, 300)
                                          : range(0, major);
            const bool through = chance(70);
            const int cx = through ? range(drawAreaLeft, drawAreaRight) : range(drawAreaLeft - 100, drawAreaRight + 100);
            const int cy = through ? range(drawAreaTop, drawAreaBottom) : range(drawAreaTop - 100, drawAreaBottom + 100);
            const bool xMajor = chance(50);
            const int ex = xMajor ? major : minor, ey = xMajor ? minor : major;
            // The two distances are drawn separately, so the point (cx, cy) is sure to lie in the
            // line's bounding box but not on the line.
            const int fx = range(0, ex), fy = range(0, ey);
            x0 = cx - fx;
            x1 = cx - fx + ex;
            y0 = cy - fy;
            y1 = cy - fy + ey;
            if (chance(50)) {
                std::swap(x0, x1);
                std::swap(y0, y1);
            }
            if (chance(50)) std::swap(x0, x1);
        }
        // Clamping can shorten a line whose box sticks out of the 16-bit range, where a plain cast
        // would move the end to the other side.
        const auto c = [](int v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); };
        const int16_t a = c(x0), b = c(y0), p = c(x1), q = c(y1);
        plotLine(a, b, p, q);
        literalLine(model, a, b, p, q);
        // Both write only inside the area; compare it and clear it again.
        bool same = true;
        // Looks at the area's rows alone instead of all of memory on each round. An area with top
        // greater than bottom gives no rows, and one with left greater than right ends at the
        // break.
        for (int y = std::max(drawAreaTop, 0); y <= std::min(drawAreaBottom, kVramHeight - 1) && same; ++y) {
            const size_t row = static_cast<size_t>(y) * kVramWidth;
            const int l = std::max(drawAreaLeft, 0), r = std::min(drawAreaRight, kVramWidth - 1);
            if (l > r) break;
            same = std::memcmp(&vram[row + l], &model[row + l], sizeof(uint16_t) * (r - l + 1)) == 0;
            // Clears after comparing, so the next line finds this area blank. A stray pixel
            // outside the area is not cleared here and is left for a later round or the final
            // sweep to find.
            std::memset(&vram[row + l], 0, sizeof(uint16_t) * (r - l + 1));
            std::memset(&model[row + l], 0, sizeof(uint16_t) * (r - l + 1));
        }
        ASSERT_TRUE(same) << "line " << n << " (" << a << "," << b << ")->(" << p << "," << q << ") area ("
                          << drawAreaLeft << "," << drawAreaTop << ")-(" << drawAreaRight << "," << drawAreaBottom
                          << ")";
    }
    // Nothing outside the compared area was written.
    for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(vram[i], 0) << i;
}

}  // namespace
}  // namespace orvex::test
