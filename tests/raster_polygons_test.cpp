/*
 * Draws flat and Gouraud triangles and quads by sending command packets, then checks the result
 * pixel by pixel in video memory. The fixture turns coordinates and colours into packet words, and
 * the tests read back through drawnPixels and rowRun, or look at spanBuffer when they need to know
 * whether a polygon was walked at all. Video memory, the drawing area, the offset and the span
 * buffer are shared state, so tests that need a clean second picture call resetState and then set
 * their area again.
 */
#include <gtest/gtest.h>

#include <vector>

#include "gpu/commands.h"
#include "gpu/state.h"
#include "raster/polygons.h"
#include "raster/span_buffer.h"
#include "tests/support/gpu_test.h"

namespace orvex::test {
namespace {

// The mask on x keeps the sign bits of a negative value out of the y half, while y loses its upper
// bits through the shift: vertex(-1, 5) is 0x0005FFFF.
constexpr uint32_t vertex(int x, int y) {
    return (static_cast<uint32_t>(x) & 0xFFFFu) | (static_cast<uint32_t>(y) << 16);
}

// Pixels of video memory rows 0-511 that differ from `background`.
std::vector<std::pair<int, int>> drawnPixels(uint16_t background = 0) {
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < kVramHeight; ++y)
        for (int x = 0; x < kVramWidth; ++x)
            if (pixel(x, y) != background) out.emplace_back(x, y);
    return out;
}

size_t countDrawn(uint16_t background = 0) { return drawnPixels(background).size(); }

// Columns drawn on row y, as [first, last], or {-1, -1} when none; asserts the
// run is contiguous.
std::pair<int, int> rowRun(int y) {
    int first = -1, last = -1;
    for (int x = 0; x < kVramWidth; ++x) {
        if (pixel(x, y) == 0) continue;
        if (first < 0) first = x;
        // last is still -1 at the first drawn column. A gap is only an EXPECT, so the scan goes on
        // and the result spans the outermost drawn columns.
        EXPECT_TRUE(last < 0 || last == x - 1) << "gap on row " << y;
        last = x;
    }
    return {first, last};
}

class PolygonTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        setArea(0, 0, 1023, 511);
    }
    // Drawing area and offset through the environment commands.
    static void setArea(int left, int top, int right, int bottom) {
        // Left and top share the first word, with top from bit 10 up; right and bottom share the
        // second the same way. Nothing is masked, so a value above 1023 for left or right would
        // spill into the row field.
        writeData({0xE3000000u | static_cast<uint32_t>(left) | (static_cast<uint32_t>(top) << 10),
                   0xE4000000u | static_cast<uint32_t>(right) | (static_cast<uint32_t>(bottom) << 10)});
    }
    static void setOffset(int x, int y) {
        writeData({0xE5000000u | static_cast<uint32_t>(x) | (static_cast<uint32_t>(y) << 11)});
    }
    static void flatTriangle(uint32_t color, int x0, int y0, int x1, int y1, int x2, int y2) {
        writeData({0x20000000u | color, vertex(x0, y0), vertex(x1, y1), vertex(x2, y2)});
    }
    // Repeats one colour at each vertex, the first one inside the command word. With nothing to
    // interpolate, a difference from the flat picture comes from the shape alone.
    static void gouraudTriangle(uint32_t color, int x0, int y0, int x1, int y1, int x2, int y2) {
        writeData({0x30000000u | color, vertex(x0, y0), color, vertex(x1, y1), color, vertex(x2, y2)});
    }
    static void flatQuad(uint32_t color, const int (&v)[8]) {
        writeData({0x28000000u | color, vertex(v[0], v[1]), vertex(v[2], v[3]), vertex(v[4], v[5]), vertex(v[6], v[7])});
    }
    static void gouraudQuad(uint32_t color, const int (&v)[8]) {
        writeData({0x38000000u | color, vertex(v[0], v[1]), color, vertex(v[2], v[3]), color, vertex(v[4], v[5]), color,
                   vertex(v[6], v[7])});
    }
};

constexpr uint32_t kWhite = 0xFFFFFF;
// Each channel keeps its top five bits, 0xFF to 31, and bit 15 stays clear: 31 + (31 << 5) + (31
// << 10) = 0x7FFF.
constexpr uint16_t kWhitePixel = 0x7FFF;

// All vertices lie on row 5. The flat edges include both their ends, giving columns 10 to 20, or
// 11 pixels. A Gouraud edge leaves out its last point, and vertex 1 at column 20 only ever comes
// last, so 10 pixels remain.
TEST_F(PolygonTest, FlatTriangleRecordsBothEndsGouraudNeverVertexOne) {
    flatTriangle(kWhite, 10, 5, 20, 5, 15, 5);
    EXPECT_EQ(rowRun(5), std::make_pair(10, 20));
    EXPECT_EQ(countDrawn(), 11u);

    resetState();
    setArea(0, 0, 1023, 511);
    gouraudTriangle(kWhite, 10, 5, 20, 5, 15, 5);
    EXPECT_EQ(rowRun(5), std::make_pair(10, 19));
    EXPECT_EQ(countDrawn(), 10u);
}

TEST_F(PolygonTest, BottomVertexIsOnePixelForFlatAndMissingForGouraud) {
    flatTriangle(kWhite, 10, 10, 20, 30, 30, 10);
    EXPECT_EQ(rowRun(30), std::make_pair(20, 20));
    EXPECT_EQ(rowRun(10), std::make_pair(10, 30));

    resetState();
    setArea(0, 0, 1023, 511);
    gouraudTriangle(kWhite, 10, 10, 20, 30, 30, 10);
    EXPECT_EQ(rowRun(30), std::make_pair(-1, -1));
    EXPECT_NE(rowRun(29).first, -1);
    // Vertex 2 starts the edge to vertex 1, so column 30 is recorded although the edge 0->2 along
    // this row stops at 29.
    EXPECT_EQ(rowRun(10), std::make_pair(10, 30));
}

// The area takes in rows 10 to 20 of a square that reaches from row 0 to 40. Flat edges accept
// both boundary rows, 11 rows of 36 columns; Gouraud edges need a row strictly between them, which
// leaves 11 to 19.
TEST_F(PolygonTest, GouraudSkipsTheAreasTopAndBottomRowsFlatDoesNot) {
    setArea(0, 10, 1023, 20);
    const int square[8] = {5, 0, 40, 0, 5, 40, 40, 40};
    flatQuad(kWhite, square);
    for (int y = 10; y <= 20; ++y) EXPECT_EQ(rowRun(y), std::make_pair(5, 40)) << y;
    EXPECT_EQ(countDrawn(), 11u * 36u);

    resetState();
    setArea(0, 10, 1023, 20);
    gouraudQuad(kWhite, square);
    EXPECT_EQ(rowRun(10).first, -1);
    EXPECT_EQ(rowRun(20).first, -1);
    for (int y = 11; y <= 19; ++y) EXPECT_EQ(rowRun(y), std::make_pair(5, 40)) << y;
    EXPECT_EQ(countDrawn(), 9u * 36u);
}

// The first square lists its vertices row by row, so joining them as 0, 1, 3, 2 gives a plain
// outline. Both shadings must fill all 11 by 11 pixels, so a Gouraud quad loses no corner the way
// the triangle loses vertex 1.
TEST_F(PolygonTest, QuadOutlineRunsThroughVerticesZeroOneThreeTwo) {
    const int square[8] = {10, 10, 20, 10, 10, 20, 20, 20};
    const int perimeter[8] = {10, 10, 20, 10, 20, 20, 10, 20};
    for (bool gouraud : {false, true}) {
        SCOPED_TRACE(gouraud ? "gouraud" : "flat");
        resetState();
        setArea(0, 0, 1023, 511);
        gouraud ? gouraudQuad(kWhite, square) : flatQuad(kWhite, square);
        EXPECT_EQ(countDrawn(), 121u);
        for (int y = 10; y <= 20; ++y) EXPECT_EQ(rowRun(y), std::make_pair(10, 20)) << y;

        // Given along the perimeter, the outline crosses itself: an hourglass.
        resetState();
        setArea(0, 0, 1023, 511);
        gouraud ? gouraudQuad(kWhite, perimeter) : flatQuad(kWhite, perimeter);
        EXPECT_EQ(rowRun(10), std::make_pair(10, 20));
        EXPECT_EQ(rowRun(20), std::make_pair(10, 20));
        // The crossing sides run from (20, 10) to (10, 20) and from (20, 20) to (10, 10). They
        // meet at (15, 15), and on row 12 they stand at columns 18 and 12.
        EXPECT_EQ(rowRun(15), std::make_pair(15, 15));
        EXPECT_EQ(rowRun(12), std::make_pair(12, 18));
    }
}

TEST_F(PolygonTest, ColourWordToPixel) {
    // Red 0x40, green 0x80, blue 0xFF: red 8, green 16, blue 31, mask bit 0.
    constexpr uint16_t expected = 8 | (16 << 5) | (31 << 10);
    // Starting from all ones makes the mask bit visible: a drawn pixel has bit 15 clear and so
    // cannot be mistaken for the background.
    std::fill_n(vram, kVramStoragePixels, 0xFFFF);
    flatTriangle(0xFF8040, 10, 10, 20, 10, 10, 20);
    EXPECT_EQ(pixel(12, 12), expected);
    gouraudTriangle(0xFF8040, 100, 10, 120, 10, 100, 20);
    EXPECT_EQ(pixel(102, 12), expected);
    for (int y = 10; y <= 20; ++y)
        for (int x = 100; x <= 120; ++x)
            if (pixel(x, y) != 0xFFFF) {
                EXPECT_EQ(pixel(x, y), expected) << x << "," << y;
            }
}

TEST_F(PolygonTest, GouraudRowsInterpolateFromTheLeftEnd) {
    // Red 0 on the left corners, 31 on the right: every row has its ends at
    // x = 10 (red 0) and x = 14 (red 31); the step is 7.75 and pixels keep the
    // integer part.
    writeData({0x38000000u, vertex(10, 10), 0x0000FFu, vertex(14, 10), 0x000000u, vertex(10, 14), 0x0000FFu,
               vertex(14, 14)});
    const int reds[] = {0, 7, 15, 23, 31};
    for (int y = 10; y <= 14; ++y)
        for (int x = 10; x <= 14; ++x) EXPECT_EQ(pixel(x, y), reds[x - 10]) << x << "," << y;
    EXPECT_EQ(countDrawn(), 20u);  // red 0 draws as 0 in column 10

    // Blue and green land in their own fields.
    resetState();
    setArea(0, 0, 1023, 511);
    writeData({0x38000000u, vertex(10, 10), 0xF8F800u, vertex(14, 10), 0x000000u, vertex(10, 14), 0xF8F800u,
               vertex(14, 14)});
    EXPECT_EQ(pixel(11, 12), (7 << 10) | (7 << 5));
    EXPECT_EQ(pixel(14, 12), (31 << 10) | (31 << 5));
}

TEST_F(PolygonTest, GouraudSinglePixelRowTakesTheLeftColour) {
    // A thin vertical triangle: rows where both ends are the same x draw one
    // pixel in the left end's colour.
    writeData({0x30000000u | 0x0000F8u, vertex(50, 10), 0x00F800u, vertex(50, 20), 0xF80000u, vertex(50, 30)});
    EXPECT_EQ(rowRun(15), std::make_pair(50, 50));
    EXPECT_EQ(rowRun(25), std::make_pair(50, 50));
    // Row 25 is first recorded by edge 0->2 (red 31 to blue 31 over 20 steps,
    // point 15); edge 2->1 then meets the same x and keeps nothing.
    const int32_t dr = -(31 << 16) / 20, db = (31 << 16) / 20;
    // Both steps truncate to 101580 in size. At point 15 red is (2031616 - 1523700) >> 16 = 7 and
    // blue is 1523700 >> 16 = 23. Green is absent; had edge 2->1 replaced the entry, its blend
    // towards vertex 1 would show up there.
    EXPECT_EQ(pixel(50, 25), (((31 << 16) + 15 * dr) >> 16) | ((15 * db >> 16) << 10));
}

TEST_F(PolygonTest, DegenerateAndRejectedPolygonsDrawNothing) {
    flatTriangle(kWhite, 40, 40, 40, 40, 40, 40);
    gouraudTriangle(kWhite, 40, 40, 40, 40, 40, 40);
    EXPECT_EQ(countDrawn(), 0u);

    // Three vertices right of the area and one inside: the visible part is drawn.
    setArea(0, 0, 99, 511);
    const int mostlyRight[8] = {90, 10, 200, 10, 200, 20, 300, 20};
    gouraudQuad(kWhite, mostlyRight);
    EXPECT_GT(countDrawn(), 0u);
    for (auto [x, y] : drawnPixels()) EXPECT_LE(x, 99);
}

TEST_F(PolygonTest, RejectTestsRunBeforeTheSpanBufferIsTouched) {
    setArea(100, 100, 200, 200);
    const int outsideArea[8] = {10, 10, 20, 10, 10, 20, 20, 20};
    // resetSpans leaves 512 in spanTop, and walking an edge that starts above that row lowers it.
    // Finding 512 afterwards therefore shows that no edge was walked.
    resetSpans();
    gouraudQuad(kWhite, outsideArea);  // all left of the area: rejected
    EXPECT_EQ(spanBuffer.spanTop, 512);
    flatTriangle(kWhite, 10, 10, 20, 10, 10, 20);
    EXPECT_EQ(spanBuffer.spanTop, 512);

    // The flat quad tests against video memory, so this one is walked.
    flatQuad(kWhite, outsideArea);
    // Rows 10 to 20 lie above the area: the top is raised to the area's first row while the bottom
    // stays at 20. With top beyond bottom there is no row to fill.
    EXPECT_EQ(spanBuffer.spanTop, 100);
    EXPECT_EQ(spanBuffer.spanBottom, 20);
    EXPECT_EQ(countDrawn(), 0u);

    resetSpans();
    const int rightOfMemory[8] = {1024, 150, 1100, 150, 1024, 160, 1100, 160};
    flatQuad(kWhite, rightOfMemory);
    EXPECT_EQ(spanBuffer.spanTop, 512);
    const int aboveMemory[8] = {150, -5, 160, -5, 150, -1, 160, -1};
    flatQuad(kWhite, aboveMemory);
    EXPECT_EQ(spanBuffer.spanTop, 512);
    // Beyond the area's right edge but inside memory: walked, nothing drawn.
    const int rightOfArea[8] = {300, 150, 400, 150, 300, 160, 400, 160};
    flatQuad(kWhite, rightOfArea);
    EXPECT_EQ(spanBuffer.spanTop, 150);
    EXPECT_EQ(countDrawn(), 0u);
}

TEST_F(PolygonTest, OffsetSumWrapsAt16Bits) {
    // x = 32767 plus offset 1 becomes -32768: the triangle reaches from far left
    // to x = 6 instead of from x = 6 to far right.
    setOffset(1, 0);
    flatTriangle(kWhite, 32767, 10, 32767, 20, 5, 15);
    EXPECT_NE(pixel(0, 15), 0);
    EXPECT_NE(pixel(6, 15), 0);
    EXPECT_EQ(pixel(7, 15), 0);
    EXPECT_EQ(pixel(500, 15), 0);

    // The offset applies to every vertex of every polygon kind.
    resetState();
    setArea(0, 0, 1023, 511);
    setOffset(100, 200);
    const int square[8] = {10, 10, 20, 10, 10, 20, 20, 20};
    gouraudQuad(kWhite, square);
    EXPECT_EQ(rowRun(215), std::make_pair(110, 120));
    EXPECT_EQ(countDrawn(), 121u);
}

TEST_F(PolygonTest, CommandVariantsAndTexturedGouraudDrawIdentically) {
    // Draws one packet from a fresh state and returns a hash of video memory. The two texture
    // settings get marker values first, to show that the words in a textured packet do not change
    // them.
    auto hashOf = [](const std::vector<uint32_t>& packet) {
        resetState();
        setArea(3, 4, 700, 400);
        setOffset(17, 9);
        texPageX = 64;
        texColorMode = 1;
        writeData(packet);
        EXPECT_EQ(texPageX, 64);
        EXPECT_EQ(texColorMode, 1);
        return vramHash();
    };
    const uint32_t c0 = 0x3F1F8F, c1 = 0xE0A010, c2 = 0x10F0F0, c3 = 0x804020;
    const uint32_t v0 = vertex(20, 30), v1 = vertex(300, 12), v2 = vertex(-40, 350), v3 = vertex(500, 420);
    const uint64_t flatTri = hashOf({0x20000000u | c0, v0, v1, v2});
    const uint64_t flatQ = hashOf({0x28000000u | c0, v0, v1, v2, v3});
    const uint64_t gTri = hashOf({0x30000000u | c0, v0, c1, v1, c2, v2});
    const uint64_t gQ = hashOf({0x38000000u | c0, v0, c1, v1, c2, v2, c3, v3});
    for (uint32_t low = 0; low < 4; ++low) {
        SCOPED_TRACE(low);
        EXPECT_EQ(hashOf({(0x20000000u + (low << 24)) | c0, v0, v1, v2}), flatTri);
        EXPECT_EQ(hashOf({(0x28000000u + (low << 24)) | c0, v0, v1, v2, v3}), flatQ);
        EXPECT_EQ(hashOf({(0x30000000u + (low << 24)) | c0, v0, c1, v1, c2, v2}), gTri);
        EXPECT_EQ(hashOf({(0x38000000u + (low << 24)) | c0, v0, c1, v1, c2, v2, c3, v3}), gQ);
        // Textured packets carry one more word after each vertex. These hold arbitrary values, and
        // an unchanged hash shows they do not affect the pixels.
        EXPECT_EQ(hashOf({(0x34000000u + (low << 24)) | c0, v0, 0xDEADBEEF, c1, v1, 0x12345678, c2, v2, 0xFFFFFFFF}),
                  gTri);
        EXPECT_EQ(hashOf({(0x3C000000u + (low << 24)) | c0, v0, 0xFFFFFFFF, c1, v1, 0x0980FFFF, c2, v2, 0x1234, c3, v3,
                          0x55555555}),
                  gQ);
    }
    // Flat and shaded pictures must differ, or the equalities above would also hold if every
    // packet drew nothing.
    EXPECT_NE(flatTri, gTri);
    EXPECT_NE(flatQ, gQ);
}

TEST_F(PolygonTest, PixelsAreOpaqueAndClearTheMaskBit) {
    // The background has bit 15 set and a colour other than the ones drawn, so black shows up as a
    // drawn colour, and a mask bit kept from the old pixel would give a value the final loop does
    // not accept.
    std::fill_n(vram, kVramStoragePixels, 0x8001);
    const int square[8] = {10, 10, 20, 10, 10, 20, 20, 20};
    flatQuad(0x000000, square);
    gouraudTriangle(0x000000, 100, 10, 120, 10, 100, 30);
    writeData({0x20000000u | kWhite, vertex(200, 10), vertex(220, 10), vertex(200, 30)});
    EXPECT_EQ(pixel(15, 15), 0);
    EXPECT_EQ(pixel(105, 15), 0);
    EXPECT_EQ(pixel(205, 15), kWhitePixel);
    for (int i = 0; i < kVramWidth * kVramHeight; ++i)
        ASSERT_TRUE(vram[i] == 0x8001 || vram[i] == 0 || vram[i] == kWhitePixel) << i;
}

TEST_F(PolygonTest, TracesReportFlatTriangleBeforeAndFlatQuadAfterTheOffset) {
    setOffset(10, 20);
    TraceCapture capture;
    writeData({0x20123456u, vertex(-1, 5), vertex(30, 40), vertex(32767, -32768)});
    writeData({0x28ABCDEFu, vertex(1, 2), vertex(3, 4), vertex(5, 6), vertex(32767, 7)});
    gouraudTriangle(kWhite, 1, 2, 3, 4, 5, 6);
    EXPECT_TRUE(capture.contains(77, "!GPU! P3 F -1,5 30,40 32767,-32768\n"));
    // The quad is logged with the offset added and wrapped to 16 bits: 1 + 10 = 11, and 32767 + 10
    // becomes -32759. The triangle's line above shows the coordinates as sent.
    EXPECT_TRUE(capture.contains(77, "!GPU! P4 F 11,22 13,24 15,26 -32759,27 28abcdef\n"));
    size_t polygonTraces = 0;
    for (const auto& e : capture.entries) polygonTraces += e.text.rfind("!GPU! P", 0) == 0 ? 1 : 0;
    EXPECT_EQ(polygonTraces, 2u);
}

TEST_F(PolygonTest, LargeFlatQuadFillsExactlyTheDrawingArea) {
    setArea(1, 2, 1022, 510);
    const int huge[8] = {-32768, -32768, 32767, -32768, -32768, 32767, 32767, 32767};
    flatQuad(kWhite, huge);
    // Both bounds count: 1022 - 1 + 1 columns and 510 - 2 + 1 rows. The vertices sit at the ends
    // of the 16-bit range, so the edges are 65535 steps long.
    EXPECT_EQ(countDrawn(), 1022u * 509u);
    EXPECT_EQ(pixel(1, 2), kWhitePixel);
    EXPECT_EQ(pixel(1022, 510), kWhitePixel);
    EXPECT_EQ(pixel(0, 2), 0);
    EXPECT_EQ(pixel(1023, 510), 0);
    EXPECT_EQ(vram[kVramWidth * kVramHeight], 0);  // spare rows untouched
}

}  // namespace
}  // namespace orvex::test
