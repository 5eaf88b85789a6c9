/*
 * Draws textured polygons by sending packed command words to the data port, then compares the
 * resulting pixels in vram with values worked out from the texture pattern. Small builders turn
 * corners, page and palette fields into packets, and fill functions write patterns whose value
 * depends on the texel position, so a wrong coordinate shows up as a wrong pixel. The fixtures
 * open the drawing area and hold palette helpers. Tests share global state (vram, the current
 * page, textureStage), so textures must be written before the packet that samples them. Some tests
 * call the staging and filling functions directly to see intermediate results.
 */
#include <gtest/gtest.h>

#include <vector>

#include "gpu/commands.h"
#include "gpu/ports.h"
#include "gpu/state.h"
#include "host/plugin_api.h"
#include "raster/span_buffer.h"
#include "raster/texture_stage.h"
#include "raster/textured.h"
#include "tests/support/gpu_test.h"

namespace orvex::test {
namespace {

// Packs x into the low half and y into the high half. The mask on x keeps the sign bits of a
// negative value out of y; the shift discards the surplus bits of y.
constexpr uint32_t vertex(int x, int y) {
    return (static_cast<uint32_t>(x) & 0xFFFFu) | (static_cast<uint32_t>(y) << 16);
}
// No masking here: u and v must be 0-255, or they spill into the upper half, where the packet
// builders OR in the palette or page field.
constexpr uint32_t uv(int u, int v) { return static_cast<uint32_t>(u) | (static_cast<uint32_t>(v) << 8); }

// Texture-page field: page column index 0-15, row bits, colour mode, semi-transparency.
constexpr uint32_t pageField(int column, int y256, int y512, int mode, int abr = 0) {
    // Columns count in steps of 64 pixels, and the two row bits add 256 and 512. For example,
    // pageField(8, 1, 0, 2) gives 8 | 0x10 | 0x100 = 0x118, which is page (512, 256) in mode 2.
    return static_cast<uint32_t>(column) | (static_cast<uint32_t>(y256) << 4) | (static_cast<uint32_t>(abr) << 5) |
           (static_cast<uint32_t>(mode) << 7) | (static_cast<uint32_t>(y512) << 11);
}
// clutX must be a multiple of 16, because the division drops the remainder. clutField(32, 300)
// gives 2 | (300 << 6) = 0x4B02.
constexpr uint32_t clutField(int clutX, int clutY) {
    return static_cast<uint32_t>(clutX / 16) | (static_cast<uint32_t>(clutY) << 6);
}

// One polygon corner: x, y is the screen position, and u, v is the texel relative to the page
// origin.
struct Corner {
    int x, y, u, v;
};

// Builds nine words: command and colour, then a position word and a texel word per corner. The
// palette field rides in the upper half of the first texel word, the page field in that of the
// second. Corners go row by row (top left, top right, bottom left, bottom right), because the
// outline is walked 0, 1, 3, 2.
std::vector<uint32_t> quadPacket(const Corner (&c)[4], uint32_t page, uint32_t clut = 0, uint32_t command = 0x2C) {
    return {(command << 24) | 0x808080u, vertex(c[0].x, c[0].y), uv(c[0].u, c[0].v) | (clut << 16),
            vertex(c[1].x, c[1].y),      uv(c[1].u, c[1].v) | (page << 16),  vertex(c[2].x, c[2].y),
            uv(c[2].u, c[2].v),          vertex(c[3].x, c[3].y),              uv(c[3].u, c[3].v)};
}

// Same layout as quadPacket with the fourth corner left out, so seven words. The palette and page
// fields sit in the same two texel words.
std::vector<uint32_t> trianglePacket(const Corner (&c)[3], uint32_t page, uint32_t clut = 0, uint32_t command = 0x24) {
    return {(command << 24) | 0x808080u, vertex(c[0].x, c[0].y), uv(c[0].u, c[0].v) | (clut << 16),
            vertex(c[1].x, c[1].y),      uv(c[1].u, c[1].v) | (page << 16),  vertex(c[2].x, c[2].y),
            uv(c[2].u, c[2].v)};
}

// A distinct, non-zero direct texel for (u, v).
constexpr uint16_t texel(int u, int v) { return static_cast<uint16_t>(0x4000 | ((v & 0x3F) << 8) | (u & 0xFF)); }

// Writes one texel per pixel. The index is linear, so a page running past the last column
// continues at the start of the next row. The pattern repeats every 64 rows because texel() keeps
// six bits of v.
void fillDirectPage(int pageX, int pageY, int width = 256, int height = 256) {
    for (int v = 0; v < height; ++v)
        for (int u = 0; u < width; ++u) {
            const int at = (pageY + v) * kVramWidth + pageX + u;
            // Rows beyond the stored pixels are skipped, so a page may be placed partly outside
            // storage.
            if (at < kVramStoragePixels) vram[at] = texel(u, v);
        }
}

// Drawing happens in rows 0-199; textures and palettes lie below them.
constexpr int kDrawRows = 200;

// Counts non-zero pixels, so it is meaningful only when the drawing rows were zero beforehand. A
// pixel drawn with the value 0 is not counted.
size_t countDrawn() {
    size_t n = 0;
    for (int y = 0; y < kDrawRows; ++y)
        for (int x = 0; x < kVramWidth; ++x) n += pixel(x, y) != 0 ? 1 : 0;
    return n;
}

// Pixels drawn in rows 0-199 outside the rectangle [x0, x1] x [y0, y1].
size_t drawnOutside(int x0, int y0, int x1, int y1) {
    size_t n = 0;
    for (int y = 0; y < kDrawRows; ++y)
        for (int x = 0; x < kVramWidth; ++x)
            if ((x < x0 || x > x1 || y < y0 || y > y1) && pixel(x, y) != 0) ++n;
    return n;
}

// Opens the drawing area over all 1024 x 512 pixels before each test, so that clipping happens
// only where a test narrows the area.
class TexturedTest : public GpuTest {
protected:
    void SetUp() override {
        // The base set-up has to come first, so that the area set below is applied on top of it.
        GpuTest::SetUp();
        setArea(0, 0, 1023, 511);
    }
    // Sends the two corners of the area as separate words, each with x in the low ten bits and y
    // from bit 10 up. Values above 1023 would run into the neighbouring field.
    static void setArea(int left, int top, int right, int bottom) {
        writeData({0xE3000000u | static_cast<uint32_t>(left) | (static_cast<uint32_t>(top) << 10),
                   0xE4000000u | static_cast<uint32_t>(right) | (static_cast<uint32_t>(bottom) << 10)});
    }
};

// The square (10, 10)-(26, 26) mapped onto texels (0, 0)-(16, 16).
constexpr Corner kSquare[4] = {{10, 10, 0, 0}, {26, 10, 16, 0}, {10, 26, 0, 16}, {26, 26, 16, 16}};
// Pages live away from the drawing so that texels are never overdrawn.
constexpr int kPageX = 512, kPageY = 256;
// Column 512 / 64 = 8 with the 256 row bit set, in mode 2, where each vram pixel is a texel used
// without a palette.
const uint32_t kDirectPage = pageField(kPageX / 64, 1, 0, 2);

TEST_F(TexturedTest, DirectQuadSkipsItsLastRowAndColumn) {
    fillDirectPage(kPageX, kPageY);
    writeData(quadPacket(kSquare, kDirectPage));
    // Corners 16 apart give 16 columns and rows, 10-25, one texel per pixel. The end coordinate 26
    // is exclusive in both directions.
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) ASSERT_EQ(pixel(10 + c, 10 + r), texel(c, r)) << c << "," << r;
    EXPECT_EQ(drawnOutside(10, 10, 25, 25), 0u);
    EXPECT_EQ(pixel(26, 20), 0);
    EXPECT_EQ(pixel(20, 26), 0);
}

TEST_F(TexturedTest, MirroredTextureRunsBackwards) {
    fillDirectPage(kPageX, kPageY);
    // u falls from 16 to 0 across the quad. The first column reads u = 16 and the last drawn one u
    // = 1; u = 0 belongs to the skipped column 26.
    const Corner mirrored[4] = {{10, 10, 16, 0}, {26, 10, 0, 0}, {10, 26, 16, 16}, {26, 26, 0, 16}};
    writeData(quadPacket(mirrored, kDirectPage));
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) ASSERT_EQ(pixel(10 + c, 10 + r), texel(16 - c, r)) << c << "," << r;
    EXPECT_EQ(drawnOutside(10, 10, 25, 25), 0u);
}

// Shows that a span runs from the leftmost to the rightmost edge point of its row, even when the
// outline crosses itself.
TEST_F(TexturedTest, CrossedQuadFillsBetweenOutermostPoints) {
    fillDirectPage(kPageX, kPageY);
    // Vertices along the perimeter: the outline 0, 1, 3, 2 crosses at (18, 18).
    const Corner perimeter[4] = {{10, 10, 0, 0}, {26, 10, 16, 0}, {26, 26, 16, 16}, {10, 26, 0, 16}};
    writeData(quadPacket(perimeter, kDirectPage));
    size_t row10 = 0, row14 = 0, row18 = 0;
    // On row 14 the diagonals are at x = 14 and x = 22, so 14-21 are drawn, eight pixels. On row
    // 18 both are at x = 18, which leaves an empty span.
    for (int x = 0; x < 64; ++x) {
        row10 += pixel(x, 10) != 0;
        row14 += pixel(x, 14) != 0;
        row18 += pixel(x, 18) != 0;
    }
    EXPECT_EQ(row10, 16u);
    EXPECT_EQ(row14, 8u);  // columns 14..21
    EXPECT_NE(pixel(14, 14), 0);
    EXPECT_NE(pixel(21, 14), 0);
    EXPECT_EQ(row18, 0u);  // both ends meet: nothing drawn
}

// Clipping on the left does not advance u to match the columns cut off. The clipped edge keeps its
// own u and the whole range is squeezed into the remaining span.
TEST_F(TexturedTest, LeftClipKeepsTheRecordedCoordinates) {
    fillDirectPage(kPageX, kPageY);
    setArea(10, 0, 1023, 511);
    // The quad starts five columns left of the area. Unclipped mapping would give u = 5 at x = 10,
    // but the test expects u = 0 there.
    const Corner quad[4] = {{5, 10, 0, 0}, {21, 10, 16, 0}, {5, 26, 0, 16}, {21, 26, 16, 16}};
    writeData(quadPacket(quad, kDirectPage));
    // Row 11 starts at the area's edge with the clipped vertical edge's u = 0,
    // then steps (16 << 16) / 11 per column.
    EXPECT_EQ(pixel(10, 11), texel(0, 1));
    // (16 << 16) / 11 is 95325; ten steps make 953250, and shifting right by 16 gives 14. The next
    // line pins that number, so a mistake in the formula cannot go unnoticed.
    EXPECT_EQ(pixel(20, 11), texel(10 * ((16 << 16) / 11) >> 16, 1));
    EXPECT_EQ(pixel(20, 11), texel(14, 1));
    // Row 10: of the top edge's clamped points (x = 5..9) the last, u = 4, wins.
    EXPECT_EQ(pixel(10, 10), texel(4, 0));
    EXPECT_EQ(drawnOutside(10, 10, 20, 25), 0u);
}

// Adds a palette and indexed pages whose indices are computable from (u, v), so an expected pixel
// is paletteColor(index(u, v)).
class PaletteTest : public TexturedTest {
protected:
    // The column must be a multiple of 16 for clutField. A full palette covers columns 32-287 of
    // row 300, clear of the drawing rows and of the pages from column 512 on.
    static constexpr int kClutX = 32, kClutY = 300;
    // Gives each index its own non-zero colour, from 0x1001 for index 0 to 0x12FE for 255. No
    // entry is transparent, so a zero pixel means that nothing was drawn.
    static uint16_t paletteColor(int index) { return static_cast<uint16_t>(0x1000 + index * 3 + 1); }
    static void writePalette(int entries) {
        for (int i = 0; i < entries; ++i) vram[kClutY * kVramWidth + kClutX + i] = paletteColor(i);
    }
    // The factor on v makes neighbouring rows differ as well as neighbouring columns, so swapped
    // or shifted coordinates are noticed.
    static int index4(int u, int v) { return (u + 3 * v) & 15; }
    static int index8(int u, int v) { return (u * 7 + v * 3) & 255; }
    // Packs four texels into each pixel, lowest nibble first, so a page is 64 pixels wide. Texel u
    // = 5 lands in pixel 1, bits 4-7.
    static void writePage4(int pageX, int pageY) {
        for (int v = 0; v < 256; ++v)
            for (int u = 0; u < 256; ++u) {
                uint16_t& p = vram[(pageY + v) * kVramWidth + pageX + u / 4];
                // Clears only this texel's nibble before setting it, so the other three texels in
                // the pixel survive.
                p = static_cast<uint16_t>((p & ~(0xF << (4 * (u % 4)))) | (index4(u, v) << (4 * (u % 4))));
            }
    }
    // Packs two texels into each pixel, the even u in the low byte, so a page is 128 pixels wide.
    // A smaller height leaves the rows below untouched.
    static void writePage8(int pageX, int pageY, int height = 256) {
        for (int v = 0; v < height; ++v)
            for (int u = 0; u < 256; ++u) {
                uint16_t& p = vram[(pageY + v) * kVramWidth + pageX + u / 2];
                p = static_cast<uint16_t>(u % 2 ? (p & 0x00FF) | (index8(u, v) << 8) : (p & 0xFF00) | index8(u, v));
            }
    }
};

TEST_F(PaletteTest, FourAndEightBitQuadsResolveThroughThePalette) {
    writePalette(256);
    writePage4(kPageX, kPageY);
    writePage8(kPageX + 256, kPageY);
    const uint32_t clut = clutField(kClutX, kClutY);
    // 4-bit, block starting on an odd texel (the high nibble of a byte).
    const Corner odd[4] = {{10, 10, 5, 3}, {26, 10, 21, 3}, {10, 26, 5, 19}, {26, 26, 21, 19}};
    writeData(quadPacket(odd, pageField(kPageX / 64, 1, 0, 0), clut));
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c)
            ASSERT_EQ(pixel(10 + c, 10 + r), paletteColor(index4(5 + c, 3 + r))) << c << "," << r;
    // The stage is a work area: the fast paths may draw a polygon without it,
    // so the quad's block is staged here on its own (the packet left its page
    // current).
    stageQuadClut4(5, 3, 21, 3, 5, 19, 21, 19, kClutX, kClutY);
    EXPECT_EQ(textureStage[0], paletteColor(index4(5, 3)));
    EXPECT_EQ(textureStage[1], paletteColor(index4(6, 3)));
    EXPECT_EQ(stageU[3], 16);
    EXPECT_EQ(stageV[3], 16);

    // 8-bit, mirrored in v.
    const Corner flipped[4] = {{100, 10, 200, 40}, {116, 10, 216, 40}, {100, 26, 200, 24}, {116, 26, 216, 24}};
    writeData(quadPacket(flipped, pageField((kPageX + 256) / 64, 1, 0, 1), clut, 0x2D));
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c)
            ASSERT_EQ(pixel(100 + c, 10 + r), paletteColor(index8(200 + c, 40 - r))) << c << "," << r;
    EXPECT_EQ(drawnOutside(10, 10, 115, 25), 0u);
}

TEST_F(PaletteTest, StagedTriangleDrawsFromItsBlock) {
    writePalette(16);
    writePage4(kPageX, kPageY);
    // Row r of the triangle ends near column 32 - r. The loop stops at c + r < 28 to keep clear of
    // the slanted edge, where rounding decides which pixels are covered.
    const Corner tri[3] = {{10, 10, 0, 0}, {42, 10, 32, 0}, {10, 42, 0, 32}};
    writeData(trianglePacket(tri, pageField(kPageX / 64, 1, 0, 0), clutField(kClutX, kClutY)));
    // Inside the triangle the mapping is the identity offset by (10, 10).
    for (int r = 0; r < 20; ++r)
        for (int c = 0; c + r < 28; ++c)
            ASSERT_EQ(pixel(10 + c, 10 + r), paletteColor(index4(c, r))) << c << "," << r;
    EXPECT_EQ(drawnOutside(10, 10, 41, 41), 0u);
}

TEST_F(PaletteTest, StagingWritesOnlyItsBlockAndKeepsTheFourthEntry) {
    writePalette(256);
    writePage8(kPageX, kPageY);
    // No packet is sent in this test, so the page the stage function reads from is set by hand.
    texPageX = kPageX;
    texPageY = kPageY;
    stageQuadClut8(10, 20, 12, 20, 10, 23, 12, 23, kClutX, kClutY);
    // The block starts at (10, 20), so the fourth corner (12, 23) becomes (2, 3). Both end
    // coordinates are staged, which makes the block three columns by four rows.
    EXPECT_EQ(stageU[3], 2);
    EXPECT_EQ(stageV[3], 3);
    EXPECT_EQ(textureStage[3 * kStageSize + 2], paletteColor(index8(12, 23)));
    // Mirrored coordinates stage the same block; only the relative
    // coordinates differ. The triangle leaves entry 3 alone.
    std::fill_n(textureStage, kStageSize * kStageSize, 0x7777);
    stageTriangleClut8(12, 20, 10, 20, 12, 21, kClutX, kClutY);
    EXPECT_EQ(stageU[0], 2);
    EXPECT_EQ(stageU[1], 0);
    EXPECT_EQ(stageV[2], 1);
    // Entry 3 still holds the quad's values 2 and 3, as a triangle has no fourth corner to store.
    EXPECT_EQ(stageU[3], 2);
    EXPECT_EQ(stageV[3], 3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
            const uint16_t expected = r <= 1 && c <= 2 ? paletteColor(index8(10 + c, 20 + r)) : 0x7777;
            EXPECT_EQ(textureStage[r * kStageSize + c], expected) << r << "," << c;
        }
}

TEST_F(PaletteTest, OneTexelBlockFillsWithOneColour) {
    writePalette(16);
    writePage4(kPageX, kPageY);
    // All corners share one texel, so u and v have zero extent while the screen area is 20 x 20,
    // which gives 400 pixels.
    const Corner same[4] = {{10, 10, 7, 9}, {30, 10, 7, 9}, {10, 30, 7, 9}, {30, 30, 7, 9}};
    writeData(quadPacket(same, pageField(kPageX / 64, 1, 0, 0), clutField(kClutX, kClutY)));
    EXPECT_EQ(countDrawn(), 400u);
    EXPECT_EQ(pixel(29, 29), paletteColor(index4(7, 9)));
}

TEST_F(TexturedTest, TransparentTexelZeroAndOpaqueMaskBit) {
    // The background reaches down to row 299 and so covers the page's first rows; the texels must
    // be written after it.
    std::fill_n(vram, kVramWidth * 300, 0x1234);
    // Odd columns hold 0x8000, whose colour bits are all zero but which still counts as opaque.
    // Only the full value 0x0000 is skipped, so the background shows through on even columns.
    for (int v = 0; v < 16; ++v)
        for (int u = 0; u < 16; ++u) vram[(kPageY + v) * kVramWidth + kPageX + u] = (u % 2) ? 0x8000 : 0x0000;
    writeData(quadPacket(kSquare, kDirectPage));
    EXPECT_EQ(pixel(10, 12), 0x1234);
    EXPECT_EQ(pixel(11, 12), 0x8000);
    EXPECT_EQ(pixel(26, 12), 0x1234);

    // A palette colour 0 is transparent; palette index 0 with a colour is drawn.
    resetState();
    setArea(0, 0, 1023, 511);
    std::fill_n(vram, kVramWidth * 100, 0x1234);
    vram[300 * kVramWidth + 0] = 0x0421;  // index 0
    vram[300 * kVramWidth + 1] = 0x0000;  // index 1
    for (int u = 0; u < 64; ++u) vram[kPageY * kVramWidth + kPageX + u] = 0x1010;  // indices 0,1,0,1
    // v stays 0 over the whole quad, so writing a single row of texels is enough.
    const Corner row[4] = {{10, 10, 0, 0}, {26, 10, 16, 0}, {10, 26, 0, 0}, {26, 26, 16, 0}};
    writeData(quadPacket(row, pageField(kPageX / 64, 1, 0, 0), clutField(0, 300)));
    EXPECT_EQ(pixel(10, 15), 0x0421);
    EXPECT_EQ(pixel(11, 15), 0x1234);
}

// With indexed texels, one vertex above the area's top makes the triangle vanish completely
// instead of being clipped. Here y = 19 against a top of 20.
TEST_F(PaletteTest, StagedTriangleAboveTheAreaIsDroppedWhole) {
    writePalette(256);
    writePage8(kPageX, kPageY);
    fillDirectPage(kPageX + 256, kPageY);
    setArea(0, 20, 1023, 511);
    const Corner tri[3] = {{10, 19, 0, 0}, {60, 40, 32, 16}, {10, 60, 0, 32}};
    const uint32_t clut = clutField(kClutX, kClutY);
    writeData(trianglePacket(tri, pageField(kPageX / 64, 1, 0, 1), clut));
    writeData(trianglePacket(tri, pageField(kPageX / 64, 1, 0, 0), clut));
    EXPECT_EQ(countDrawn(), 0u);
    // The same triangle with direct texels, and a staged quad, are clipped.
    writeData(trianglePacket(tri, pageField((kPageX + 256) / 64, 1, 0, 2)));
    EXPECT_GT(countDrawn(), 0u);
    // When the top edge clips a polygon, drawing starts one row below it: the first drawn row is
    // 21, not 20.
    EXPECT_EQ(drawnOutside(0, 21, 1023, 511), 0u);
    resetState();
    setArea(0, 20, 1023, 511);
    writePalette(256);
    writePage8(kPageX, kPageY);
    const Corner quad[4] = {{10, 10, 0, 0}, {40, 10, 30, 0}, {10, 40, 0, 30}, {40, 40, 30, 30}};
    writeData(quadPacket(quad, pageField(kPageX / 64, 1, 0, 1), clut));
    // The quad starts at y = 10 with v = 0, so row 21 shows v = 11. The rows cut off at the top do
    // advance v.
    EXPECT_EQ(pixel(10, 21), paletteColor(index8(0, 11)));
    EXPECT_EQ(drawnOutside(10, 21, 39, 39), 0u);
}

TEST_F(TexturedTest, PageFieldPersistsAndModeThreeDrawsNothing) {
    // Starts from a value different from the triangle's 1, so that an unwanted write by the
    // triangle would be seen.
    semiTransMode = 2;
    TraceCapture capture;
    // Triangle: page 896/768 in mode 3, semi-transparency left alone.
    const Corner tri[3] = {{10, 10, 0, 0}, {40, 10, 30, 0}, {10, 40, 0, 30}};
    writeData(trianglePacket(tri, pageField(14, 1, 1, 3, 1)));
    EXPECT_EQ(texPageX, 896);
    EXPECT_EQ(texPageY, 768);
    EXPECT_EQ(texColorMode, 3);
    EXPECT_EQ(semiTransMode, 2);
    // Quad: sets semi-transparency too and traces the page, in every mode.
    writeData(quadPacket(kSquare, pageField(5, 0, 1, 3, 3) | 0xF200));
    EXPECT_EQ(texPageX, 320);
    EXPECT_EQ(texPageY, 512);
    EXPECT_EQ(texColorMode, 3);
    EXPECT_EQ(semiTransMode, 3);
    EXPECT_EQ(countDrawn(), 0u);
    EXPECT_TRUE(capture.contains(22, "!GPU! TPage 320,512 TP=3 ABR=3 REST=7d\n"));
    fillDirectPage(kPageX, kPageY);
    writeData(quadPacket(kSquare, kDirectPage));
    EXPECT_TRUE(capture.contains(22, "!GPU! TPage 512,256 TP=2 ABR=0 REST=0\n"));
    EXPECT_EQ(capture.entries.size(), 2u);  // the triangles trace nothing
}

// With all corners on one row the exclusive bottom row is also the top one, so no row is left to
// fill.
TEST_F(TexturedTest, OneRowPolygonsDrawNothing) {
    fillDirectPage(kPageX, kPageY);
    const Corner flat[4] = {{10, 10, 0, 0}, {30, 10, 16, 0}, {10, 10, 0, 16}, {30, 10, 16, 16}};
    writeData(quadPacket(flat, kDirectPage));
    const Corner tri[3] = {{10, 50, 0, 0}, {30, 50, 16, 0}, {20, 50, 0, 16}};
    writeData(trianglePacket(tri, kDirectPage));
    EXPECT_EQ(countDrawn(), 0u);
}

TEST_F(PaletteTest, CommandVariantsAndColourMakeNoDifference) {
    // Rebuilds state and textures on each call, so the hash of vram depends only on the command,
    // colour, mode and shape passed in.
    auto draw = [](uint32_t command, uint32_t color, int mode, bool quad) {
        resetState();
        setArea(0, 0, 1023, 511);
        writePalette(256);
        writePage8(kPageX, kPageY);
        const Corner q[4] = {{10, 10, 3, 4}, {70, 20, 80, 10}, {5, 90, 10, 70}, {80, 80, 90, 90}};
        const Corner t[3] = {{10, 10, 3, 4}, {70, 20, 80, 10}, {5, 90, 10, 70}};
        auto packet = quad ? quadPacket(q, pageField(kPageX / 64, 1, 0, mode), clutField(kClutX, kClutY), command)
                           : trianglePacket(t, pageField(kPageX / 64, 1, 0, mode), clutField(kClutX, kClutY), command);
        // Replaces the builder's fixed grey with the colour under test. The command has to be
        // written again because both share this word.
        packet[0] = (command << 24) | color;
        writeData(packet);
        return vramHash();
    };
    for (int mode = 0; mode < 3; ++mode)
        for (bool quad : {false, true}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << (quad ? " quad" : " triangle"));
            const uint32_t base = quad ? 0x2C : 0x24;
            const uint64_t reference = draw(base, 0, mode, quad);
            // Runs the other three values of the command's low two bits, with white for odd ones
            // and black for even ones, against a reference drawn in black.
            for (uint32_t low = 1; low < 4; ++low) EXPECT_EQ(draw(base + low, 0xFFFFFF * (low & 1), mode, quad), reference);
        }
}

// Pages that reach past video memory's storage: texels there read as 0, and
// the spare rows 512-519 read as stored.
TEST_F(TexturedTest, DirectReadsOutsideStorageDrawNothing) {
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 16; ++u) vram[(512 + v) * kVramWidth + u] = texel(u, v);
    // Only v = 0-7 falls in stored rows. The lower half of the quad reads 0, which is transparent,
    // so drawing ends at row 17.
    writeData(quadPacket(kSquare, pageField(0, 0, 1, 2)));  // page (0, 512)
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 16; ++c) ASSERT_EQ(pixel(10 + c, 10 + r), texel(c, r)) << c << "," << r;
    EXPECT_EQ(drawnOutside(10, 10, 25, 17), 0u);

    resetState();
    setArea(0, 0, 1023, 511);
    // Everything outside the drawing rows is made non-zero, so a read that wrapped back into
    // storage instead of giving 0 would leave a visible pixel.
    std::fill_n(vram, kVramStoragePixels, 0x2222);
    std::fill_n(vram, kVramWidth * 100, 0);
    writeData(quadPacket(kSquare, pageField(15, 1, 1, 2)));  // page (960, 768)
    for (int i = 0; i < kVramWidth * 100; ++i) ASSERT_EQ(vram[i], 0) << i;

    // A page at column 960 reads columns past 1023 from the next row; on the
    // last stored row those reads leave the storage.
    resetState();
    setArea(0, 0, 1023, 511);
    // Each pixel gets a value derived from its own index. Bit 14 keeps it non-zero, so no texel in
    // the stored rows is transparent by accident.
    for (int at = 255 * kVramWidth; at < kVramStoragePixels; ++at) vram[at] = static_cast<uint16_t>(0x4000 | (at & 0x3FFF));
    std::fill_n(vram, kVramWidth * 100, 0);
    // u = 60-75 on page column 960 means columns 1020-1035. From u = 64 on, the linear index moves
    // into the next row, so pixel (14, 10) shows column 0 of row 257.
    const Corner wide[4] = {{10, 10, 60, 0}, {26, 10, 76, 0}, {10, 18, 60, 8}, {26, 18, 76, 8}};
    writeData(quadPacket(wide, pageField(15, 1, 0, 2)));  // page (960, 256)
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 16; ++c) ASSERT_EQ(pixel(10 + c, 10 + r), vram[(256 + r) * kVramWidth + 1020 + c]) << c;
    EXPECT_EQ(pixel(14, 10), vram[257 * kVramWidth + 0]);
    std::fill_n(vram, kVramWidth * 100, 0);
    writeData(quadPacket(wide, pageField(15, 0, 1, 2)));  // page (960, 512)
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 16; ++c) ASSERT_EQ(pixel(10 + c, 10 + r), vram[(512 + r) * kVramWidth + 1020 + c]) << c;
    // Row 7 is storage row 519: u 60..63 are its last pixels, u 64.. lie beyond.
    for (int c = 0; c < 4; ++c) EXPECT_EQ(pixel(10 + c, 17), vram[519 * kVramWidth + 1020 + c]);
    for (int c = 4; c < 16; ++c) EXPECT_EQ(pixel(10 + c, 17), 0) << c;
}

// A texel outside storage is staged as 0 itself and not as palette index 0, which would give the
// visible colour 0x1001.
TEST_F(PaletteTest, StagedReadsOutsideStorageStageAsZero) {
    writePalette(256);
    for (int at = 512 * kVramWidth; at < kVramStoragePixels; ++at) vram[at] = static_cast<uint16_t>(at * 0x0101);
    texPageX = 960;
    texPageY = 512;
    // Corners at 0 and 255 make the block cover all 256 x 256 texels of the page.
    stageQuadClut8(0, 0, 255, 0, 0, 255, 255, 255, kClutX, kClutY);
    for (int r = 0; r < 256; ++r)
        for (int c = 0; c < 256; ++c) {
            // Works out the same linear position the texel has in vram, two texels per pixel, and
            // compares it with the storage size before reading.
            const int64_t at = (512 + r) * int64_t{kVramWidth} + 960 + c / 2;
            uint16_t expected = 0;
            if (at < kVramStoragePixels) expected = paletteColor((c % 2 ? vram[at] >> 8 : vram[at]) & 0xFF);
            ASSERT_EQ(textureStage[r * kStageSize + c], expected) << r << "," << c;
        }
    // Row 519 reaches column 1023 with u = 127; u = 128 would be beyond.
    EXPECT_NE(textureStage[7 * kStageSize + 127], 0);
    EXPECT_EQ(textureStage[7 * kStageSize + 128], 0);

    std::fill_n(textureStage, kStageSize * kStageSize, 0x7777);
    texPageY = 768;
    stageTriangleClut4(0, 0, 255, 0, 0, 255, kClutX, kClutY);
    // The fill value is non-zero, so a count of 256 x 256 zeros proves that those cells were
    // written, not merely left alone.
    EXPECT_EQ(std::count(textureStage, textureStage + kStageSize * kStageSize, 0), 256 * 256);

    // Drawn through the port, a page at 768 draws nothing.
    writeData(quadPacket(kSquare, pageField(15, 1, 1, 0), clutField(kClutX, kClutY)));
    writeData(quadPacket(kSquare, pageField(15, 1, 1, 1), clutField(kClutX, kClutY)));
    EXPECT_EQ(drawnOutside(kClutX, kClutY, kClutX + 255, kClutY), 0u);
}

TEST_F(TexturedTest, FillersGivenCoordinatesOutsideTheirStorageReadZero) {
    // The handlers never pass such coordinates; the fillers still stay inside.
    std::fill_n(textureStage, kStageSize * kStageSize, 0x1111);
    // Points are passed around the perimeter here, unlike in a packet, followed by their texel
    // coordinates. The coordinates run from -100 to 600, crossing the stage on both sides; the
    // 0x1111 fill gives the part inside something to draw.
    fillStagedQuad(10, 10, 30, 10, 30, 30, 10, 30, -100, -100, 600, -100, 600, 600, -100, 600);
    fillDirectTriangle(100, 10, 140, 10, 100, 50, -32768, -32768, 32767, -32768, -32768, 32767);
    EXPECT_GT(countDrawn(), 0u);
    texPageY = 768;
    // The corners span the full signed 16-bit range while the page lies beyond storage, so the
    // first staged cell must be 0.
    stageQuadClut4(-32768, -32768, 32767, 32767, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(textureStage[0], 0);
}

// Every primitive kind gives the same pixels through the data port and
// through a DMA chain.
TEST_F(PaletteTest, DataPortAndDmaChainDrawTheSame) {
    const uint32_t clut = clutField(kClutX, kClutY);
    const Corner q[4] = {{10, 10, 3, 4}, {170, 20, 80, 10}, {5, 190, 10, 70}, {180, 180, 90, 90}};
    const Corner t[3] = {{210, 10, 3, 4}, {370, 20, 80, 10}, {205, 190, 10, 70}};
    // The area words come first so that they apply to all later packets. Some shapes reach down
    // into the palette and page rows, so a later packet may sample pixels an earlier one drew, and
    // the order of the list matters.
    const std::vector<std::vector<uint32_t>> packets = {
        {0xE3000000u | 2 | (3 << 10)},
        {0xE4000000u | 600 | (400 << 10)},
        {0xE5000000u | 7 | (5 << 11)},
        {0x20123456u, vertex(0, 0), vertex(300, 30), vertex(40, 300)},
        {0x28654321u, vertex(400, 10), vertex(500, 10), vertex(400, 100), vertex(500, 120)},
        {0x30FF0000u, vertex(10, 200), 0x00FF00u, vertex(200, 250), 0x0000FFu, vertex(50, 390)},
        {0x34FF0000u, vertex(300, 200), 0x1234, 0x00FF00u, vertex(500, 250), 0x5678, 0x0000FFu, vertex(350, 390), 0},
        {0x38102030u, vertex(100, 300), 0x405060u, vertex(200, 300), 0x708090u, vertex(100, 399), 0xA0B0C0u,
         vertex(200, 399)},
        {0x3C102030u, vertex(400, 300), 0, 0x405060u, vertex(590, 300), 0, 0x708090u, vertex(400, 399), 0, 0xA0B0C0u,
         vertex(590, 399), 0},
        quadPacket(q, pageField(kPageX / 64, 1, 0, 0), clut),
        trianglePacket(t, pageField(kPageX / 64, 1, 0, 1), clut),
        quadPacket({{300, 100, 0, 0}, {360, 100, 60, 0}, {300, 160, 0, 60}, {360, 160, 60, 60}},
                   pageField((kPageX + 256) / 64, 1, 0, 2)),
        trianglePacket({{450, 150, 0, 0}, {560, 150, 99, 0}, {450, 260, 0, 99}}, pageField(kPageX / 64, 1, 0, 0), clut),
        quadPacket({{20, 250, 5, 130}, {120, 240, 90, 130}, {30, 330, 5, 200}, {110, 340, 90, 210}},
                   pageField(kPageX / 64, 1, 0, 1), clut),
        trianglePacket({{500, 280, 10, 10}, {590, 300, 70, 20}, {520, 380, 30, 80}}, pageField((kPageX + 256) / 64, 1, 0, 2)),
        quadPacket(q, pageField(kPageX / 64, 1, 0, 3), clut),  // draws nothing, sets the page
    };
    // Puts both runs in the same starting state. The 8-bit rows must be written after the 4-bit
    // page, because they replace its lower half, v = 128-255.
    auto setUpTextures = [] {
        resetState();
        writePalette(256);
        writePage4(kPageX, kPageY);
        writePage8(kPageX, kPageY + 128, 128);
        fillDirectPage(kPageX + 256, kPageY);
    };
    setUpTextures();
    for (const auto& p : packets) writeData(p);
    const uint64_t viaPort = vramHash();

    setUpTextures();
    // Hash of the textures alone, used below to rule out that both routes agree merely because
    // neither drew anything.
    const uint64_t texturesOnly = vramHash();
    std::vector<uint32_t> host(getHostMemorySize() / 4, 0);
    // Chain addresses count bytes while host is indexed in 32-bit words, hence the divisions by 4.
    uint32_t at = 0x100;
    for (size_t i = 0; i < packets.size(); ++i) {
        // Each node is one header word plus its packet. The first packet has one word, so the next
        // node lies at 0x100 + 4 * 2 = 0x108. The last node gets 0xFFFFFF, which ends the chain.
        const uint32_t next = i + 1 < packets.size() ? at + 4 * (1 + static_cast<uint32_t>(packets[i].size())) : 0xFFFFFF;
        // The header holds the word count in the top eight bits and the next address in the low
        // 24, here 0x01000108 for the first node. A packet may therefore have at most 255 words.
        host[at / 4] = (static_cast<uint32_t>(packets[i].size()) << 24) | next;
        std::copy(packets[i].begin(), packets[i].end(), host.begin() + at / 4 + 1);
        at = next;
    }
    GPUdmaChain(host.data(), 0x100);
    EXPECT_EQ(vramHash(), viaPort);
    EXPECT_NE(viaPort, texturesOnly);
    // Every packet drew something of its own.
    EXPECT_NE(pixel(20, 20), 0);    // flat triangle
    EXPECT_NE(pixel(450, 50), 0);   // flat quad
    EXPECT_NE(pixel(150, 350), 0);  // Gouraud quad
    EXPECT_NE(pixel(330, 130), 0);  // direct quad
}

}  // namespace
}  // namespace orvex::test
