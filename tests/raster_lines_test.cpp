#include <algorithm>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/commands.h"
#include "gpu/state.h"
#include "raster/lines.h"
#include "tests/support/gpu_test.h"

namespace orvex::test {
namespace {

using Points = std::vector<std::pair<int, int>>;

class LineTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        drawAreaRight = 1023;
        drawAreaBottom = 511;
    }

    static uint32_t vertex(int x, int y) { return (static_cast<uint32_t>(x) & 0xFFFF) | (static_cast<uint32_t>(y) << 16); }

    static void line(int x0, int y0, int x1, int y1, uint32_t color = 0x40FFFFFFu) {
        const uint32_t p[3] = {color, vertex(x0, y0), vertex(x1, y1)};
        cmdLine(p);
    }

    // Every pixel that is not 0, in row-major order.
    static Points drawn() {
        Points out;
        for (int y = 0; y < kVramHeight; ++y)
            for (int x = 0; x < kVramWidth; ++x)
                if (pixel(x, y) != 0) {
                    EXPECT_EQ(pixel(x, y), 0xFFFF) << x << "," << y;
                    out.emplace_back(x, y);
                }
        return out;
    }
};

TEST_F(LineTest, StepsFromTheStartAndLeavesOutTheEnd) {
    struct Case {
        int x0, y0, x1, y1;
        Points expected;  // row-major
    };
    const Case cases[] = {
        {10, 10, 14, 10, {{10, 10}, {11, 10}, {12, 10}, {13, 10}}},
        {10, 10, 14, 11, {{10, 10}, {11, 10}, {12, 11}, {13, 11}}},
        {14, 11, 10, 10, {{11, 10}, {12, 10}, {13, 11}, {14, 11}}},
        {10, 10, 13, 13, {{10, 10}, {11, 11}, {12, 12}}},
        {20, 20, 21, 25, {{20, 20}, {20, 21}, {20, 22}, {21, 23}, {21, 24}}},  // steep: y is the major axis
        {30, 30, 27, 27, {{28, 28}, {29, 29}, {30, 30}}},
        {40, 40, 40, 36, {{40, 37}, {40, 38}, {40, 39}, {40, 40}}},
        {0, 5, 3, 5, {{1, 5}, {2, 5}}},  // column 0 is the area's left edge
        {5, 5, 5, 5, {}},
    };
    for (const Case& k : cases) {
        resetState();
        SetUp();
        line(k.x0, k.y0, k.x1, k.y1);
        EXPECT_EQ(drawn(), k.expected) << k.x0 << "," << k.y0 << " to " << k.x1 << "," << k.y1;
    }
}

TEST_F(LineTest, PixelsAreWhiteWhateverTheColour) {
    line(10, 10, 20, 10, 0x40000000u);
    line(10, 12, 20, 12, 0x43123456u);
    EXPECT_EQ(drawn().size(), 20u);
}

TEST_F(LineTest, OnlyTheOpenInteriorOfTheAreaIsDrawn) {
    drawAreaLeft = 100;
    drawAreaTop = 50;
    drawAreaRight = 110;
    drawAreaBottom = 60;
    line(90, 55, 130, 55);   // across, left to right
    line(105, 40, 105, 80);  // down through
    line(100, 50, 110, 60);  // corner to corner: the corners are on the border
    Points expected;
    for (int x = 101; x <= 109; ++x) expected.emplace_back(x, 55);
    for (int y = 51; y <= 59; ++y) expected.emplace_back(105, y);
    for (int i = 1; i <= 9; ++i) expected.emplace_back(100 + i, 50 + i);
    std::sort(expected.begin(), expected.end(), [](auto a, auto b) { return std::pair(a.second, a.first) < std::pair(b.second, b.first); });
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(drawn(), expected);
}

TEST_F(LineTest, NarrowAndUnorderedAreas) {
    struct Case {
        int left, top, right, bottom;
        size_t pixels;
    };
    const Case cases[] = {
        {100, 0, 102, 511, 1},  // one interior column
        {100, 0, 101, 511, 0},  // none
        {100, 0, 100, 511, 0},
        {300, 0, 100, 511, 0},  // left right of right
        {0, 54, 1023, 56, 1},   // one interior row, crossed once by the diagonal
        {0, 56, 1023, 54, 0},
    };
    for (const Case& k : cases) {
        resetState();
        drawAreaLeft = k.left;
        drawAreaTop = k.top;
        drawAreaRight = k.right;
        drawAreaBottom = k.bottom;
        line(50, 5, 150, 105);  // the diagonal x = y + 45
        EXPECT_EQ(drawn().size(), k.pixels) << k.left << "," << k.top << " " << k.right << "," << k.bottom;
    }
}

TEST_F(LineTest, VerticesAreSignedAndTheOffsetWrapsInSixteenBits) {
    drawOffsetX = 1000;
    drawOffsetY = 500;
    line(-990, -490, -985, -490);  // (10, 10) to (15, 10)
    EXPECT_EQ(drawn(), (Points{{10, 10}, {11, 10}, {12, 10}, {13, 10}, {14, 10}}));

    resetState();
    SetUp();
    drawOffsetX = 1000;
    // 0x7FFF + 1000 wraps to -31769: the line runs in from far left and ends at
    // x = 5. Without the wrap it would start at 33767 and its extent would wrap.
    line(0x7FFF, 20, -995, 20);
    EXPECT_EQ(drawn(), (Points{{1, 20}, {2, 20}, {3, 20}, {4, 20}}));
}

// Extents of 16384 and more wrap in the 16-bit stepper.
TEST_F(LineTest, StepperWrapsInSixteenBits) {
    // dx = 40000 is -25536 as a 16-bit value: the count is dy, here 0.
    line(-20000, 100, 20000, 100);
    EXPECT_TRUE(drawn().empty());

    // dx = 20000, dy = 1: the error term starts at -19998 and reaches 0 at
    // x = -1, where the step 2 * (dy - dx) = -39998 wraps to 25538. So the line
    // moves down twice instead of once and runs along row 102 over the area.
    line(-10000, 100, 10000, 101);
    Points expected;
    for (int x = 1; x <= 1022; ++x) expected.emplace_back(x, 102);
    EXPECT_EQ(drawn(), expected);
}

TEST_F(LineTest, PlotLineTakesVideoMemoryCoordinates) {
    drawOffsetX = 300;  // plotLine does not add the offset
    plotLine(10, 10, 12, 10);
    EXPECT_EQ(drawn(), (Points{{10, 10}, {11, 10}}));
}

}  // namespace
}  // namespace orvex::test
