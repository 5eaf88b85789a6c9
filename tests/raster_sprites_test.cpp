#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/commands.h"
#include "gpu/ports.h"
#include "gpu/state.h"
#include "host/plugin_api.h"
#include "tests/support/gpu_test.h"

namespace orvex::test {
namespace {

constexpr int kPageX = 640;  // direct pages lie right of every drawing area used here

uint32_t pos(int x, int y) { return (static_cast<uint32_t>(x) & 0xFFFF) | (static_cast<uint32_t>(y) << 16); }
uint32_t tex(int u, int v, int clutX = 0, int clutY = 0) {
    return static_cast<uint32_t>(u) | (static_cast<uint32_t>(v) << 8) | (static_cast<uint32_t>(clutX / 16) << 16) |
           (static_cast<uint32_t>(clutY) << 22);
}

// A direct texel that names its video-memory position; never 0.
VramPixel directTexel(int col, int row) { return static_cast<VramPixel>(0x8000 | ((row & 0x7F) << 8) | (col & 0xFF)); }

class SpriteTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        setArea(0, 0, 319, 239);
    }

    static void setArea(int left, int top, int right, int bottom) {
        drawAreaLeft = left;
        drawAreaTop = top;
        drawAreaRight = right;
        drawAreaBottom = bottom;
    }

    // A direct page at (kPageX, pageY), every column from kPageX on and every
    // storage row filled with directTexel.
    static void directPage(int pageY) {
        texPageX = kPageX;
        texPageY = pageY;
        texColorMode = 2;
        for (int row = 0; row < kVramStorageRows; ++row)
            for (int col = kPageX; col < kVramWidth; ++col) vram[row * kVramWidth + col] = directTexel(col, row);
    }

    static void sprite8(int x, int y, uint32_t t) {
        const uint32_t p[3] = {0x74000000u, pos(x, y), t};
        cmdSprite8(p);
    }
    static void sprite16(int x, int y, uint32_t t) {
        const uint32_t p[3] = {0x7C000000u, pos(x, y), t};
        cmdSprite16(p);
    }
    static void sprite(int x, int y, int w, int h, uint32_t t) {
        const uint32_t p[4] = {0x64000000u, pos(x, y), t, static_cast<uint32_t>(w) | (static_cast<uint32_t>(h) << 16)};
        cmdSprite(p);
    }

    // Pixels drawn left of the page (the only place sprites draw in these tests).
    static int drawnCount() {
        int n = 0;
        for (int row = 0; row < kVramHeight; ++row)
            for (int col = 0; col < kPageX; ++col) n += vram[row * kVramWidth + col] != 0;
        return n;
    }

    // Checks that exactly the w x h rectangle at (x, y) was drawn, from the
    // direct texels starting at page column s0 of video-memory row t0.
    static void expectDirectRect(int x, int y, int w, int h, int s0, int t0) {
        EXPECT_EQ(drawnCount(), w * h);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                ASSERT_EQ(pixel(x + c, y + r), directTexel(kPageX + s0 + c, t0 + r)) << "at " << x + c << "," << y + r;
    }
};

TEST_F(SpriteTest, FixedSizesClipTwoShortOfBottomAndRight) {
    directPage(0);
    sprite8(0, 0, tex(3, 4));
    expectDirectRect(0, 0, 8, 8, 3, 4);

    resetState();
    setArea(0, 0, 319, 239);
    directPage(0);
    sprite16(304, 224, tex(0, 0));
    expectDirectRect(304, 224, 14, 14, 0, 0);

    resetState();
    setArea(0, 0, 319, 239);
    directPage(0);
    sprite16(302, 222, tex(0, 0));
    expectDirectRect(302, 222, 16, 16, 0, 0);
}

TEST_F(SpriteTest, TopAndLeftClipsMoveTheTexelOrigin) {
    directPage(256);
    setArea(20, 30, 319, 239);
    drawOffsetX = 10;
    drawOffsetY = 25;
    sprite16(0, 0, tex(7, 9));  // at (10, 25): 10 columns and 5 rows cut off
    expectDirectRect(20, 30, 6, 11, 7 + 10, 256 + 9 + 5);
}

TEST_F(SpriteTest, DrawsNothingWhenClippedAway) {
    directPage(0);
    setArea(100, 100, 200, 200);
    sprite16(80, 120, tex(0, 0));  // 80 + 16 < 100
    sprite16(120, 80, tex(0, 0));
    sprite16(201, 120, tex(0, 0));  // right of the area
    sprite16(120, 201, tex(0, 0));
    sprite(120, 199, 16, 16, tex(0, 0));  // h becomes 200 - 199 - 1 = 0
    sprite(199, 120, 16, 16, tex(0, 0));
    EXPECT_EQ(drawnCount(), 0);
    sprite(84, 120, 16, 1, tex(0, 0));  // 84 + 16 == 100 is not stopped, but w ends at 0
    EXPECT_EQ(drawnCount(), 0);
}

TEST_F(SpriteTest, FixedSizesReadPositionUnsigned) {
    directPage(0);
    sprite8(0xFFFC, 0, tex(0, 0));
    sprite16(0xFFFC, 0, tex(0, 0));
    sprite16(0, 0xFFFC, tex(0, 0));
    EXPECT_EQ(drawnCount(), 0);
}

TEST_F(SpriteTest, FreeSizeReadsXSignedAndClipsLeft) {
    directPage(0);
    sprite(0xFFFC, 0, 16, 16, tex(10, 0));
    expectDirectRect(0, 0, 12, 16, 14, 0);
}

TEST_F(SpriteTest, FreeSizeWrapsYBelowTheAreaToAbove) {
    directPage(0);
    sprite(0, 0xFFFC, 16, 16, tex(0, 20));  // 508, runs past 511: becomes -4
    expectDirectRect(0, 0, 16, 12, 0, 20 + 4);

    resetState();
    setArea(0, 0, 319, 239);
    directPage(0);
    sprite(0, 0xFFFC, 16, 2, tex(0, 20));  // 508 + 2 stays inside: not drawn
    EXPECT_EQ(drawnCount(), 0);

    resetState();
    setArea(0, 0, 319, 511);
    directPage(0);
    sprite(0, 0xFFFC, 16, 16, tex(0, 20));  // inside the area: stays at 508
    expectDirectRect(0, 508, 16, 2, 0, 20);
}

TEST_F(SpriteTest, FreeSizeWrapsXRightOfTheAreaToLeft) {
    directPage(0);
    sprite(1000, 0, 64, 4, tex(5, 0));
    expectDirectRect(0, 0, 40, 4, 5 + 24, 0);

    resetState();
    setArea(0, 0, 319, 239);
    directPage(0);
    sprite(1000, 0, 20, 4, tex(5, 0));  // 1020 does not pass 1023: not drawn
    EXPECT_EQ(drawnCount(), 0);

    resetState();
    setArea(0, 0, 319, 239);
    directPage(0);
    drawOffsetX = 1000;
    drawOffsetY = 500;
    sprite(3000, 10, 8, 4, tex(0, 0));  // 4000 wraps to 928: right of the area, not past 1023
    EXPECT_EQ(drawnCount(), 0);
    sprite(100, 30, 8, 4, tex(0, 0));  // (1100, 530) wraps to (76, 18)
    expectDirectRect(76, 18, 8, 4, 0, 0);
}

TEST_F(SpriteTest, TexelRowsRunOnPastThePage) {
    directPage(0);
    sprite16(0, 0, tex(0, 250));
    expectDirectRect(0, 0, 16, 16, 0, 250);
}

TEST_F(SpriteTest, ReadsThePageTheLastTexturedPolygonSet) {
    directPage(256);
    texPageX = 0;
    texPageY = 0;
    texColorMode = 0;
    // A textured triangle wholly right of the drawing area: it draws nothing
    // but makes (640, 256) with direct texels the current page.
    const uint32_t field = (kPageX / 64) | (1u << 4) | (2u << 7);
    const uint32_t triangle[7] = {0x24000000u, pos(900, 0), 0, pos(950, 0), field << 16, pos(900, 40), 0};
    cmdTexturedTriangle(triangle);
    EXPECT_EQ(drawnCount(), 0);
    sprite8(0, 0, tex(1, 2));
    expectDirectRect(0, 0, 8, 8, 1, 256 + 2);
}

TEST_F(SpriteTest, ZeroTexelsAreTransparentAndMaskBitIsCopied) {
    texPageX = kPageX;
    texColorMode = 2;
    vram[kPageX + 0] = 0;
    vram[kPageX + 1] = 0x8000;
    vram[kPageX + 2] = 0x7FFF;
    vram[0] = vram[1] = vram[2] = 0x1234;
    sprite(0, 0, 3, 1, tex(0, 0));
    EXPECT_EQ(pixel(0, 0), 0x1234);
    EXPECT_EQ(pixel(1, 0), 0x8000);
    EXPECT_EQ(pixel(2, 0), 0x7FFF);
}

// Palette pages: the index bytes of row 0 at column kPageX, a palette in row 300.
class PaletteSpriteTest : public SpriteTest {
protected:
    static constexpr int kClutX = 768, kClutY = 300;
    static VramPixel paletteColor(int index) { return static_cast<VramPixel>(0x0100 + index); }

    void SetUp() override {
        SpriteTest::SetUp();
        texPageX = kPageX;
        for (int i = 0; i < 256; ++i) vram[kClutY * kVramWidth + kClutX + i] = paletteColor(i);
    }
    static void setByte(int offset, uint8_t value) { reinterpret_cast<uint8_t*>(vram)[offset] = value; }
};

TEST_F(PaletteSpriteTest, FourBitTexelsFromAnOddColumn) {
    texColorMode = 0;
    // Texel s of row 0 holds s mod 16; texel 3 is given the transparent colour.
    for (int b = 0; b < 128; ++b) setByte(kPageX * 2 + b, static_cast<uint8_t>(((2 * b) & 15) | (((2 * b + 1) & 15) << 4)));
    vram[kClutY * kVramWidth + kClutX + 3] = 0;
    vram[12 * kVramWidth + 3] = 0x1234;  // under texel 19 (index 3)
    sprite(0, 10, 7, 1, tex(5, 0, kClutX, kClutY));
    sprite(0, 12, 7, 1, tex(16, 0, kClutX, kClutY));
    for (int c = 0; c < 7; ++c) EXPECT_EQ(pixel(c, 10), paletteColor((5 + c) & 15)) << c;
    EXPECT_EQ(pixel(7, 10), 0);
    EXPECT_EQ(pixel(0, 12), paletteColor(0));  // index 0 with a colour is drawn
    EXPECT_EQ(pixel(3, 12), 0x1234);
}

TEST_F(PaletteSpriteTest, EightBitTexels) {
    texColorMode = 1;
    for (int b = 0; b < 256; ++b) setByte(kPageX * 2 + b, static_cast<uint8_t>(255 - b));
    sprite8(4, 4, tex(3, 0, kClutX, kClutY));
    for (int c = 0; c < 8; ++c) EXPECT_EQ(pixel(4 + c, 4), paletteColor(255 - 3 - c)) << c;
    EXPECT_EQ(pixel(4, 5), paletteColor(0));  // row 1 of the page holds index 0
}

// A sprite drawn over its own palette, each texel naming the entry that the
// pixel before it has just overwritten: the first colour runs along the row.
TEST_F(SpriteTest, PaletteWrittenBySpriteIsSeenByTheNextPixel) {
    for (int mode : {1, 0}) {
        resetState();
        setArea(0, 0, 1023, 511);
        texPageX = kPageX;
        texColorMode = mode;
        for (int i = 0; i < 256; ++i) vram[70 * kVramWidth + i] = static_cast<VramPixel>(0x100 + i);
        auto* bytes = reinterpret_cast<uint8_t*>(vram) + kPageX * 2;
        const int x = mode == 0 ? 5 : 3, w = mode == 0 ? 11 : 40;
        for (int c = 0; c < w; ++c) {
            const int index = x - 1 + c;  // the entry that pixel c - 1 wrote
            if (mode == 1)
                bytes[c] = static_cast<uint8_t>(index);
            else
                bytes[c / 2] = static_cast<uint8_t>((c & 1) ? (bytes[c / 2] & 0x0F) | (index << 4) : index);
        }
        sprite(x, 70, w, 1, tex(0, 0, 0, 70));
        for (int c = 0; c < w; ++c) ASSERT_EQ(pixel(x + c, 70), 0x100 + x - 1) << "mode " << mode << " column " << c;
    }
}

TEST_F(SpriteTest, ColorModeThreeDrawsNothing) {
    directPage(0);
    texColorMode = 3;
    TraceCapture traces;
    sprite8(0, 0, tex(0, 0));
    EXPECT_TRUE(traces.entries.empty());
    sprite16(0, 0, tex(0, 0));
    EXPECT_TRUE(traces.contains(99, "!GPU! SPRT 16 not performed\n"));
    sprite(0, 0, 8, 8, tex(0, 0));
    EXPECT_TRUE(traces.contains(0, "SPRT 3"));
    EXPECT_EQ(traces.entries.size(), 3u);
    EXPECT_EQ(drawnCount(), 0);

    traces.entries.clear();
    sprite16(400, 0, tex(0, 0));  // clipped away: no trace
    EXPECT_TRUE(traces.entries.empty());
}

TEST_F(SpriteTest, FreeSizeTraces) {
    directPage(0);
    TraceCapture traces;
    sprite(0xFFFC, 0xFFFC, 1023, 511, tex(12, 34));
    EXPECT_TRUE(traces.contains(33, "SPRT -4,65532 1023,511 Text: 12,34"));
    EXPECT_TRUE(traces.contains(0, "SPRT 2"));

    traces.entries.clear();
    sprite(0, 300, 4, 4, tex(1, 2));  // below the area, does not run past 511
    ASSERT_EQ(traces.entries.size(), 1u);
    EXPECT_EQ(traces.entries[0].level, 33);
    EXPECT_EQ(traces.entries[0].text, "SPRT 0,300 4,4 Text: 1,2");
}

TEST_F(SpriteTest, FreeSizeIgnoresUnusedSizeBits) {
    directPage(0);
    const uint32_t p[4] = {0x67FFFFFFu, pos(0, 0), tex(0, 0), 0xFE00FC04u};  // width 4, height 0
    cmdSprite(p);
    EXPECT_EQ(drawnCount(), 0);
    const uint32_t q[4] = {0x64000000u, pos(0, 0), tex(0, 0), 0xFE03FC04u};  // width 4, height 3
    cmdSprite(q);
    expectDirectRect(0, 0, 4, 3, 0, 0);
}

// A sprite that reads the row it is writing, one column behind: every pixel
// takes the texel that the previous pixel has just written.
TEST_F(SpriteTest, OverlappingSourceIsReadPixelByPixel) {
    setArea(0, 0, 1023, 511);
    texColorMode = 2;
    for (int r = 0; r < 16; ++r) {
        vram[(100 + r) * kVramWidth + 50] = static_cast<VramPixel>(0x1111 + r);
        for (int c = 51; c < 70; ++c) vram[(100 + r) * kVramWidth + c] = 0x2222;
    }
    sprite16(51, 100, tex(50, 100));
    for (int r = 0; r < 16; ++r)
        for (int c = 51; c < 67; ++c) ASSERT_EQ(pixel(c, 100 + r), 0x1111 + r) << c << "," << 100 + r;
    EXPECT_EQ(pixel(67, 100), 0x2222);
}

// Texel reads past the end of video memory's storage read colour 0.
TEST_F(SpriteTest, TexelsOutsideStorageAreNotDrawn) {
    setArea(0, 0, 1023, 511);
    directPage(256);
    // 300 rows from row 511: only rows 511-519 exist.
    sprite(0, 0, 4, 300, tex(0, 255));
    expectDirectRect(0, 0, 4, 9, 0, 511);

    resetState();
    setArea(0, 0, 1023, 511);
    directPage(768);
    sprite16(0, 0, tex(0, 0));
    EXPECT_EQ(drawnCount(), 0);
    texPageY = 512;  // the page's first eight rows are the spare rows
    sprite16(0, 0, tex(0, 0));
    expectDirectRect(0, 0, 16, 8, 0, 512);
}

TEST_F(SpriteTest, StorageEndsPartWayAlongTheLastRow) {
    struct Case {
        int mode, u, w, drawn;
    };
    // Row 519 of a page at column 960: direct texels end at column 63, index
    // bytes at byte 127 (8-bit texel 127, 4-bit texel 255).
    const Case cases[] = {{2, 32, 64, 32}, {1, 100, 64, 28}, {0, 200, 100, 56}, {0, 255, 1, 1}, {1, 127, 8, 1}};
    for (const Case& k : cases) {
        resetState();
        setArea(0, 0, 1023, 511);
        for (int col = 0; col < kVramWidth; ++col) vram[519 * kVramWidth + col] = 0x4321;
        for (int i = 0; i < 256; ++i) vram[300 * kVramWidth + 768 + i] = 0x0555;
        texPageX = 960;
        texPageY = 512;
        texColorMode = k.mode;
        sprite(0, 0, k.w, 2, tex(k.u, 7, 768, 300));  // rows 519 and 520
        EXPECT_EQ(drawnCount(), k.drawn) << "mode " << k.mode << " u " << k.u;
        const VramPixel expected = k.mode == 2 ? 0x4321 : 0x0555;
        for (int c = 0; c < k.drawn; ++c) ASSERT_EQ(pixel(c, 0), expected);
    }
}

// A plain per-pixel reading of the texel rules, used on unclipped sprites over
// random video memory: any shortcut in the fast paths shows up as a difference.
void referenceSprite(std::vector<VramPixel>& mem, int x, int y, int w, int h, int u, int v, int clutX, int clutY) {
    const auto byteAt = [&mem](int64_t b) -> int { return b < kVramStoragePixels * 2 ? (mem[b / 2] >> ((b & 1) * 8)) & 0xFF : -1; };
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            const int64_t t = texPageY + v + r, s = u + c;
            int color = 0;
            if (texColorMode == 2) {
                const int64_t e = t * 1024 + texPageX + s;
                color = e < kVramStoragePixels ? mem[e] : 0;
            } else if (texColorMode <= 1) {
                const int64_t base = t * 2048 + texPageX * 2;
                int index = texColorMode == 1 ? byteAt(base + s) : byteAt(base + s / 2);
                if (index >= 0 && texColorMode == 0) index = (s & 1) ? index >> 4 : index & 15;
                color = index >= 0 ? mem[clutY * 1024 + clutX + index] : 0;
            }
            if (color != 0) mem[(y + r) * 1024 + x + c] = static_cast<VramPixel>(color);
        }
    }
}

TEST_F(SpriteTest, RandomUnclippedSpritesMatchPerPixelReading) {
    std::mt19937 rng(12345);
    uint32_t fill = 1;
    setArea(0, 0, 1023, 511);
    for (int i = 0; i < 400; ++i) {
        // About one texel in eight is 0.
        for (int e = 0; e < kVramStoragePixels; ++e) {
            fill = fill * 1664525u + 1013904223u;
            vram[e] = (fill >> 29) == 0 ? 0 : static_cast<VramPixel>(fill >> 16);
        }
        texPageX = static_cast<int>(rng() % 16) * 64;
        texPageY = static_cast<int>(rng() % 4) * 256;
        texColorMode = static_cast<int>(rng() % 3);
        const int kind = static_cast<int>(rng() % 3);
        const int w = kind == 0 ? 8 : kind == 1 ? 16 : 1 + static_cast<int>(rng() % 200);
        const int h = kind == 0 ? 8 : kind == 1 ? 16 : 1 + static_cast<int>(rng() % 300);
        const int x = static_cast<int>(rng() % static_cast<unsigned>(1022 - w));
        const int y = static_cast<int>(rng() % static_cast<unsigned>(510 - h));
        const int u = static_cast<int>(rng() % 256), v = static_cast<int>(rng() % 256);
        const int clutX = static_cast<int>(rng() % 64) * 16, clutY = static_cast<int>(rng() % 512);

        std::vector<VramPixel> expected(vram, vram + kVramStoragePixels);
        referenceSprite(expected, x, y, w, h, u, v, clutX, clutY);
        if (kind == 0)
            sprite8(x, y, tex(u, v, clutX, clutY));
        else if (kind == 1)
            sprite16(x, y, tex(u, v, clutX, clutY));
        else
            sprite(x, y, w, h, tex(u, v, clutX, clutY));
        ASSERT_EQ(std::memcmp(expected.data(), vram, sizeof vram), 0)
            << "case " << i << ": kind " << kind << " mode " << texColorMode << " page " << texPageX << "," << texPageY
            << " at " << x << "," << y << " size " << w << "x" << h << " uv " << u << "," << v;
    }
}

// Sprites drawn over their own index bytes, texels or palette: each pixel sees
// what the pixels before it wrote.
TEST_F(SpriteTest, SpritesOverTheirOwnTexelsMatchPerPixelReading) {
    struct Case {
        int mode, x, y, w, h, u, v, clutX, clutY;
    };
    const Case cases[] = {
        {0, 1, 50, 16, 4, 0, 50, 512, 300},    // 4-bit: pixel 1 holds texels 4-7, written by texel 0
        {0, 2, 50, 33, 3, 1, 50, 512, 300},    // odd first texel
        {0, 16, 50, 16, 2, 64, 50, 512, 300},  // pixel 16 holds texels 64-67: the first write changes them
        {1, 1, 50, 16, 4, 0, 50, 512, 300},    // 8-bit: pixel 1 holds texels 2 and 3
        {1, 3, 70, 40, 2, 0, 20, 0, 70},       // over the palette
        {0, 5, 70, 40, 2, 0, 20, 16, 70},      // over the 4-bit palette
        {2, 49, 100, 16, 16, 50, 100, 0, 0},   // direct, one column ahead of its texels
        {2, 40, 100, 100, 3, 50, 100, 0, 0},   // direct, behind its texels: copied in blocks
        {2, 60, 100, 100, 3, 50, 100, 0, 0},   // direct, 10 columns ahead
        {2, 40, 99, 8, 8, 40, 100, 0, 0},      // direct, one row above its texels
        {2, 40, 101, 8, 8, 40, 100, 0, 0},     // one row below: each row copies the one just drawn
    };
    setArea(0, 0, 1023, 511);
    uint32_t fill = 7;
    for (const Case& k : cases) {
        for (int e = 0; e < kVramStoragePixels; ++e) {
            fill = fill * 1664525u + 1013904223u;
            vram[e] = (fill >> 29) == 0 ? 0 : static_cast<VramPixel>(fill >> 16);
        }
        texPageX = 0;
        texPageY = 0;
        texColorMode = k.mode;
        std::vector<VramPixel> expected(vram, vram + kVramStoragePixels);
        referenceSprite(expected, k.x, k.y, k.w, k.h, k.u, k.v, k.clutX, k.clutY);
        if (k.w == 16 && k.h == 16)
            sprite16(k.x, k.y, tex(k.u, k.v, k.clutX, k.clutY));
        else
            sprite(k.x, k.y, k.w, k.h, tex(k.u, k.v, k.clutX, k.clutY));
        EXPECT_EQ(std::memcmp(expected.data(), vram, sizeof vram), 0)
            << "mode " << k.mode << " at " << k.x << "," << k.y << " uv " << k.u << "," << k.v;
    }
}

// The same commands through the data port and through a DMA chain.
TEST_F(SpriteTest, DataPortAndDmaChainDrawTheSame) {
    const std::vector<uint32_t> commands = {
        0xE100010Au,              // page (640, 0), direct texels
        0xE3000000u, 0xE403BD3Fu,  // area (0, 0)-(319, 239)
        0xE5001805u,              // offset (5, 3)
        0x7C00FFFFu, pos(10, 20), tex(2, 1),
        0x64000000u, pos(0xFFF0, 100), tex(0, 0), 0x00080020u,
        0x40123456u, pos(0, 0), pos(50, 30),
    };
    const auto upload = [] {
        writeData({0xA0000000u, pos(640, 0), pos(32, 20)});
        for (int i = 0; i < 32 * 20 / 2; ++i) GPUwriteData(0x80018001u + static_cast<uint32_t>(i) * 0x00020002u);
    };

    upload();
    writeData(commands);
    const uint64_t viaPort = vramHash();
    EXPECT_NE(pixel(15, 23), 0);   // the 16 x 16 sprite
    EXPECT_NE(pixel(0, 103), 0);   // the free-size sprite, clipped at the left
    EXPECT_NE(pixel(6, 4), 0);     // the line

    resetState();
    upload();
    // Two nodes: the environment, then the primitives.
    std::vector<uint32_t> host(64, 0);
    host[0] = (4u << 24) | 0x40;
    std::copy(commands.begin(), commands.begin() + 4, host.begin() + 1);
    const uint32_t rest = static_cast<uint32_t>(commands.size() - 4);
    host[0x40 / 4] = (rest << 24) | 0xFFFFFF;
    std::copy(commands.begin() + 4, commands.end(), host.begin() + 0x40 / 4 + 1);
    setHostMemorySize(static_cast<uint32_t>(host.size() * 4));
    GPUdmaChain(host.data(), 0);
    EXPECT_EQ(vramHash(), viaPort);
}

}  // namespace
}  // namespace orvex::test
