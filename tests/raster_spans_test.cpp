#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "gpu/state.h"
#include "raster/span_buffer.h"
#include "tests/support/gpu_test.h"

namespace orvex::test {
namespace {

class SpanTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        setArea(0, 0, 1023, 511);
        resetSpans();
    }
    static void setArea(int left, int top, int right, int bottom) {
        drawAreaLeft = left;
        drawAreaTop = top;
        drawAreaRight = right;
        drawAreaBottom = bottom;
    }
    static bool empty(int y) { return spanBuffer.spanLeft[y] > spanBuffer.spanRight[y]; }
    static int left(int y) { return spanBuffer.spanLeft[y]; }
    static int right(int y) { return spanBuffer.spanRight[y]; }
    static int nonEmptyRows() {
        int n = 0;
        for (int y = 0; y < kVramHeight; ++y) n += empty(y) ? 0 : 1;
        return n;
    }
};

constexpr int32_t fx(double value) { return static_cast<int32_t>(value * 65536.0); }

TEST_F(SpanTest, CoincidentEndsMoveTheRowRangeButRecordNothing) {
    walkEdge(7, 7, 7, 7);
    EXPECT_EQ(spanBuffer.spanTop, 7);
    EXPECT_EQ(spanBuffer.spanBottom, 7);
    EXPECT_EQ(nonEmptyRows(), 0);

    // The row range is clamped to the drawing area even when nothing is recorded.
    setArea(0, 20, 1023, 30);
    resetSpans();
    walkEdge(5, 2, 5, 2);
    walkEdgeColor(5, 90, 5, 90, 0, 0);
    EXPECT_EQ(spanBuffer.spanTop, 20);
    EXPECT_EQ(spanBuffer.spanBottom, 30);
    EXPECT_EQ(nonEmptyRows(), 0);
}

TEST_F(SpanTest, PointsBeyondOneSideLeaveTheirRowEmpty) {
    setArea(10, 5, 100, 50);
    resetSpans();
    walkEdge(0, 20, 5, 20);
    EXPECT_EQ(left(20), 10);
    EXPECT_TRUE(empty(20));
    walkEdge(200, 21, 300, 21);
    EXPECT_EQ(right(21), 100);
    EXPECT_TRUE(empty(21));
    // Points on both sides make a full row between the area's edges.
    walkEdge(0, 30, 300, 30);
    EXPECT_EQ(left(30), 10);
    EXPECT_EQ(right(30), 100);

    setArea(0, 0, 1023, 511);
    resetSpans();
    walkEdge(-30, 40, -1, 40);
    EXPECT_EQ(left(40), 0);
    EXPECT_TRUE(empty(40));
}

TEST_F(SpanTest, AttributeWalkersSkipTheAreasTopAndBottomRowsAndTheEndPoint) {
    setArea(0, 5, 1023, 100);
    resetSpans();
    walkEdge(20, 5, 20, 8);
    for (int y = 5; y <= 8; ++y) EXPECT_EQ(left(y), 20) << y;
    EXPECT_EQ(nonEmptyRows(), 4);

    resetSpans();
    walkEdgeColor(20, 5, 20, 8, 0, 0);
    EXPECT_TRUE(empty(5));
    EXPECT_FALSE(empty(6));
    EXPECT_FALSE(empty(7));
    EXPECT_TRUE(empty(8));
    EXPECT_EQ(nonEmptyRows(), 2);

    resetSpans();
    walkEdgeUV(20, 5, 20, 8, 0, 0, 0, 0);
    EXPECT_EQ(nonEmptyRows(), 2);
    EXPECT_FALSE(empty(6));
    EXPECT_FALSE(empty(7));

    // The bottom row of the area is skipped the same way.
    resetSpans();
    walkEdgeColor(30, 97, 30, 0, 0, 0);
    EXPECT_TRUE(empty(100));
    EXPECT_TRUE(empty(97) == false);
    resetSpans();
    walkEdgeColor(30, 100, 30, 97, 0, 0);
    EXPECT_TRUE(empty(100));
    EXPECT_EQ(nonEmptyRows(), 2);  // rows 99 and 98
}

TEST_F(SpanTest, StepSequenceDependsOnDirection) {
    walkEdge(0, 0, 4, 1);
    EXPECT_EQ(left(0), 0);
    EXPECT_EQ(right(0), 1);
    EXPECT_EQ(left(1), 2);
    EXPECT_EQ(right(1), 4);

    resetSpans();
    walkEdge(4, 1, 0, 0);
    EXPECT_EQ(left(1), 3);
    EXPECT_EQ(right(1), 4);
    EXPECT_EQ(left(0), 0);
    EXPECT_EQ(right(0), 2);
}

TEST_F(SpanTest, EqualDeltasAreXMajorAndStepTheExactDiagonal) {
    walkEdge(0, 0, 3, 3);
    for (int y = 0; y <= 3; ++y) {
        EXPECT_EQ(left(y), y);
        EXPECT_EQ(right(y), y);
    }
    // A steep edge: y-major, x advances only when the error allows.
    resetSpans();
    walkEdge(0, 0, 1, 4);
    const int expectedX[] = {0, 0, 1, 1, 1};
    for (int y = 0; y <= 4; ++y) EXPECT_EQ(left(y), expectedX[y]) << y;
}

TEST_F(SpanTest, ColourStepsTruncateOnceAndNeverReachTheEndValue) {
    // Red 0 to 31 over four steps: 0, 7.75, 15.5, 23.25 at x = 0..3.
    walkEdgeColor(0, 20, 4, 20, 0x000000, 0x0000FF);
    EXPECT_EQ(left(20), 0);
    EXPECT_EQ(right(20), 3);
    EXPECT_EQ(spanBuffer.spanLeftR[20], 0);
    EXPECT_EQ(spanBuffer.spanRightR[20], fx(23.25));

    // Components are the top five bits of each channel; bits 24-31 are ignored.
    resetSpans();
    walkEdgeColor(0, 30, 0, 32, 0x12FF8040u, 0x12FF8040u);
    EXPECT_EQ(spanBuffer.spanLeftR[30], 8 << 16);
    EXPECT_EQ(spanBuffer.spanLeftG[30], 16 << 16);
    EXPECT_EQ(spanBuffer.spanLeftB[30], 31 << 16);

    // A decreasing component truncates toward zero: (0 - 31) / 3 = -10.333.
    resetSpans();
    walkEdgeColor(0, 40, 0, 43, 0x00FF0000u, 0);
    EXPECT_EQ(spanBuffer.spanLeftB[41], (31 << 16) + (-(31 << 16) / 3));
    EXPECT_EQ(spanBuffer.spanLeftB[42], (31 << 16) + 2 * (-(31 << 16) / 3));
}

TEST_F(SpanTest, TextureCoordinatesStepPerPoint) {
    walkEdgeUV(0, 20, 4, 20, 0, 10, 8, 2);
    EXPECT_EQ(spanBuffer.spanLeftU[20], 0);
    EXPECT_EQ(spanBuffer.spanLeftV[20], 10 << 16);
    EXPECT_EQ(spanBuffer.spanRightU[20], 6 << 16);
    EXPECT_EQ(spanBuffer.spanRightV[20], 4 << 16);
}

TEST_F(SpanTest, ClampedPointsLastVisitedWinAndAreaEdgesAreInside) {
    setArea(10, 0, 25, 511);
    resetSpans();
    // x = 5..9 clamp to the left edge, each overwriting the left attributes;
    // x = 10 lies on the edge and goes through the min test, which it fails.
    walkEdgeColor(5, 20, 15, 20, 0x000000, 0x0000F8);  // red 0..31 over 10 steps
    const int32_t step = (31 << 16) / 10;
    EXPECT_EQ(left(20), 10);
    EXPECT_EQ(spanBuffer.spanLeftR[20], 4 * step);
    EXPECT_EQ(right(20), 14);
    EXPECT_EQ(spanBuffer.spanRightR[20], 9 * step);

    // Walking right to left: 30..26 clamp to the right edge, 25 is inside.
    resetSpans();
    walkEdgeUV(30, 21, 20, 21, 10, 0, 0, 0);
    EXPECT_EQ(right(21), 25);
    EXPECT_EQ(spanBuffer.spanRightU[21], 6 << 16);  // the point at x = 26
    EXPECT_EQ(left(21), 21);

    // Equal x on a row: the first recorded point keeps the end.
    resetSpans();
    walkEdgeColor(12, 30, 12, 33, 0x000010, 0x000010);
    walkEdgeColor(12, 31, 20, 31, 0x0000F8, 0x0000F8);
    EXPECT_EQ(spanBuffer.spanLeftR[31], 2 << 16);
}

TEST_F(SpanTest, WalkEdgeUVTruncatesItsDeltasTo16Bits) {
    // dx = 40000 is -25536 in 16 bits: the edge turns y-major over dy = 10 and
    // x never leaves -20000, so every point clamps to the left edge.
    walkEdgeUV(-20000, 100, 20000, 110, 0, 0, 0, 0);
    for (int y = 100; y < 110; ++y) {
        EXPECT_EQ(left(y), 0) << y;
        EXPECT_TRUE(empty(y)) << y;
    }
    EXPECT_EQ(spanBuffer.spanTop, 100);
    EXPECT_EQ(spanBuffer.spanBottom, 110);

    // The 32-bit walkers step the same edge along x and cross the area.
    resetSpans();
    walkEdgeColor(-20000, 100, 20000, 110, 0, 0);
    EXPECT_EQ(left(105), 0);
    EXPECT_EQ(right(105), 1023);

    // A horizontal edge 40000 long: walkEdge records it, walkEdgeUV sees a
    // count of 0 and records nothing.
    resetSpans();
    walkEdgeUV(-20000, 50, 20000, 50, 0, 0, 0, 0);
    EXPECT_EQ(nonEmptyRows(), 0);
    walkEdge(-20000, 50, 20000, 50);
    EXPECT_EQ(left(50), 0);
    EXPECT_EQ(right(50), 1023);
}

TEST_F(SpanTest, ExtremeCoordinatesStayInsideTheArea) {
    setArea(100, 100, 200, 200);
    resetSpans();
    walkEdge(-32768, -32768, 32767, 32767);
    walkEdgeColor(32767, -32768, -32768, 32767, 0xFFFFFF, 0);
    walkEdgeUV(-32768, 32767, 32767, -32768, 0, 0, 255, 255);
    for (int y = 0; y < kVramHeight; ++y) {
        if (y < 100 || y > 200) {
            EXPECT_TRUE(empty(y)) << y;
            continue;
        }
        if (empty(y)) continue;
        EXPECT_GE(left(y), 100);
        EXPECT_LE(right(y), 200);
    }
    EXPECT_EQ(spanBuffer.spanTop, 100);
    EXPECT_EQ(spanBuffer.spanBottom, 200);
}

TEST_F(SpanTest, InvertedAreaRecordsNothingFillable) {
    setArea(200, 300, 100, 50);
    resetSpans();
    walkEdge(0, 0, 1023, 511);
    walkEdge(150, 0, 150, 511);
    EXPECT_GT(spanBuffer.spanTop, spanBuffer.spanBottom);
    EXPECT_EQ(nonEmptyRows(), 0);
}

// walkEdge records whole runs of a row at once; this is the point-by-point
// walk it must match.
struct PointWalk {
    int16_t left[kVramHeight], right[kVramHeight];
    int top = 512, bottom = 0;
    PointWalk() {
        std::fill_n(left, kVramHeight, 1024);
        std::fill_n(right, kVramHeight, -1);
    }
    void walk(int x0, int y0, int x1, int y1) {
        const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
        const int sx = x0 > x1 ? -1 : 1, sy = y0 > y1 ? -1 : 1;
        const int lo = std::min(y0, y1), hi = std::max(y0, y1);
        if (hi > drawAreaBottom) bottom = drawAreaBottom;
        else if (hi > bottom) bottom = hi;
        if (lo < drawAreaTop) top = drawAreaTop;
        else if (lo < top) top = lo;
        const bool xMajor = dx >= dy;
        const int count = xMajor ? dx : dy;
        if (count <= 0) return;
        int err = xMajor ? 2 * dy - dx : 2 * dx - dy;
        int x = x0, y = y0;
        for (int i = 0; i <= count; ++i) {
            if (y >= drawAreaTop && y <= drawAreaBottom) {
                if (x < drawAreaLeft) left[y] = static_cast<int16_t>(drawAreaLeft);
                else if (x > drawAreaRight) right[y] = static_cast<int16_t>(drawAreaRight);
                else {
                    if (x < left[y]) left[y] = static_cast<int16_t>(x);
                    if (x > right[y]) right[y] = static_cast<int16_t>(x);
                }
            }
            if (err < 0) {
                err += xMajor ? 2 * dy : 2 * dx;
                (xMajor ? x : y) += xMajor ? sx : sy;
            } else {
                err += xMajor ? 2 * (dy - dx) : 2 * (dx - dy);
                x += sx;
                y += sy;
            }
        }
    }
};

TEST_F(SpanTest, WalkEdgeMatchesThePointByPointWalk) {
    std::mt19937 rng(1234);
    auto coord = [&](int spread) { return static_cast<int16_t>(static_cast<int>(rng() % (2 * spread + 1)) - spread); };
    for (int polygon = 0; polygon < 3000; ++polygon) {
        const int spread = polygon % 3 == 0 ? 32767 : (polygon % 3 == 1 ? 1200 : 40);
        const int l = static_cast<int>(rng() % 1024), r = static_cast<int>(rng() % 1024);
        const int t = static_cast<int>(rng() % 512), b = static_cast<int>(rng() % 512);
        // Mostly ordered areas, sometimes inverted ones.
        if (polygon % 7 == 0) setArea(l, t, r, b);
        else setArea(std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b));
        resetSpans();
        PointWalk reference;
        for (int edge = 0; edge < 4; ++edge) {
            const int16_t cx = static_cast<int16_t>(drawAreaLeft + coord(spread)), cy = static_cast<int16_t>(drawAreaTop + coord(spread));
            const int16_t x0 = cx, y0 = cy;
            int16_t x1 = static_cast<int16_t>(cx + coord(spread)), y1 = static_cast<int16_t>(cy + coord(spread / 4 + 1));
            // Vertical and horizontal edges take their own paths.
            const uint32_t shape = rng() % 8;
            if (shape == 0) x1 = x0;
            else if (shape == 1) y1 = y0;
            else if (shape == 2) y1 = static_cast<int16_t>(y0 + ((rng() & 1) ? 1 : -1) * std::abs(x1 - x0));
            walkEdge(x0, y0, x1, y1);
            reference.walk(x0, y0, x1, y1);
        }
        ASSERT_EQ(spanBuffer.spanTop, reference.top) << polygon;
        ASSERT_EQ(spanBuffer.spanBottom, reference.bottom) << polygon;
        for (int y = 0; y < kVramHeight; ++y) {
            ASSERT_EQ(left(y), reference.left[y]) << polygon << " row " << y;
            ASSERT_EQ(right(y), reference.right[y]) << polygon << " row " << y;
        }
    }
}

TEST_F(SpanTest, ResetEmptiesEveryRowWhateverTheAreaWas) {
    // Rows touched under two different drawing areas, then one reset.
    walkEdge(0, 0, 1023, 511);
    setArea(0, 300, 50, 400);
    walkEdge(0, 350, 50, 350);
    resetSpans();
    EXPECT_EQ(spanBuffer.spanTop, 512);
    EXPECT_EQ(spanBuffer.spanBottom, 0);
    EXPECT_EQ(nonEmptyRows(), 0);
    for (int y = 0; y < kVramHeight; ++y) {
        ASSERT_EQ(left(y), 1024) << y;
        ASSERT_LT(right(y), 0) << y;
    }
}

TEST_F(SpanTest, ResetFromLoadStateEmptiesEveryRow) {
    resetState();  // buffer all zero, as at load
    resetSpans();
    for (int y = 0; y < kVramHeight; ++y) {
        ASSERT_EQ(left(y), 1024) << y;
        ASSERT_LT(right(y), 0) << y;
    }
}

}  // namespace
}  // namespace orvex::test
