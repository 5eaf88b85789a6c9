// The palette-resolved texture cache against the scalar reference: 8-bit
// polygons and sprites wide enough to take it, on more pages and palettes than it holds
// (some at the edges of video memory), while their index bytes, their palette
// or both change between polygons by transfers, by drawing and by writes
// straight into video memory. Whole video memory is compared after every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <vector>

#include "gpu/state.h"
#include "raster/raster_path.h"
#include "tests/support/gpu_test.h"

namespace orvex::test {
namespace {

uint32_t xy(int x, int y) { return (static_cast<uint32_t>(x) & 0xFFFF) | (static_cast<uint32_t>(y) << 16); }

// A packet, or a pixel written straight into video memory (poke >= 0).
struct Step {
    std::vector<uint32_t> packet;
    int poke = -1;
    VramPixel value = 0;
};

struct Place {
    int x, y;
};

// Pages: columns 0 .. 960, rows 0, 256 and 512 (past the storage from its row
// 8 on); palettes anywhere, the last row's included.
constexpr Place kPages[] = {{0, 0}, {320, 0}, {960, 0}, {64, 256}, {960, 256}, {448, 512}};
constexpr Place kPalettes[] = {{0, 480}, {256, 480}, {768, 300}, {752, 511}, {16, 100}};

struct CacheStream {
    std::mt19937 rng;
    explicit CacheStream(uint32_t seed) : rng(seed) {}
    int range(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    bool chance(int percent) { return range(0, 99) < percent; }

    int page = 0, palette = 0;
    std::vector<uint32_t> last;
    std::vector<std::vector<uint32_t>> lastSprite;
    struct Box {
        int page, u, v, w, h;
    } spriteTexels{};  // the last new sprite's page and texels

    uint32_t pageField() const {
        const Place p = kPages[page];
        return static_cast<uint32_t>(p.x / 64) | (static_cast<uint32_t>(p.y & 256) >> 4) |
               (static_cast<uint32_t>(p.y & 512) << 2) | (1u << 7);
    }
    uint32_t clutField() const {
        const Place c = kPalettes[palette];
        return static_cast<uint32_t>(c.x / 16) | (static_cast<uint32_t>(c.y) << 6);
    }
    // A textured triangle or quad of 24 to 90 texels across, often over the
    // drawing rows that hold its page or palette.
    std::vector<uint32_t> polygon() {
        if (chance(25)) page = range(0, static_cast<int>(std::size(kPages)) - 1);
        if (chance(25)) palette = range(0, static_cast<int>(std::size(kPalettes)) - 1);
        const int width = range(24, 90), height = range(4, 90);
        const int u0 = range(0, 255 - width), v0 = page == 5 && chance(70) ? range(0, 12) : range(0, 255 - height);
        const int x = range(-10, 1000), y = range(-10, 500);
        const int w = chance(50) ? width : range(8, 120), h = chance(50) ? height : range(4, 100);
        const auto uv = [](int u, int v, uint32_t upper) {
            return static_cast<uint32_t>(u) | (static_cast<uint32_t>(v) << 8) | (upper << 16);
        };
        const int u1 = u0 + width - 1, v1 = v0 + height - 1;
        if (chance(50))
            return {0x2C808080u, xy(x, y),         uv(u0, v0, clutField()), xy(x + w, y), uv(u1, v0, pageField()),
                    xy(x, y + h),  uv(u0, v1, 0), xy(x + w, y + h),        uv(u1, v1, 0)};
        return {0x24808080u, xy(x, y), uv(u0, v0, clutField()), xy(x + w, y + range(-5, 5)), uv(u1, v0, pageField()),
                xy(x + range(-5, 5), y + h), uv(u0 + range(0, 3), v1, 0)};
    }
    // A 16 x 16 or free-size 8-bit sprite of at least 16 columns on the
    // current page and palette (it reads the page last set), now and then
    // reaching past the page's last column or row.
    std::vector<std::vector<uint32_t>> sprite() {
        const int w = range(16, 70), h = range(1, 60);
        const int u = range(0, 256 - (chance(90) ? w : 16)), v = range(0, 256 - (chance(90) ? h : 1));
        const uint32_t texture = static_cast<uint32_t>(u) | (static_cast<uint32_t>(v) << 8) | (clutField() << 16);
        uint32_t position = xy(range(-10, 1000), range(-10, 500));
        if (chance(40)) {
            // Over its own index bytes (rows it reads later) or its palette.
            const Place p = kPages[page], c = kPalettes[palette];
            position = chance(50) ? xy(p.x + range(0, 100), std::min(p.y, 480) + v + range(-3, 3))
                                  : xy(c.x + range(-20, 200), c.y - range(0, h));
        }
        std::vector<uint32_t> p = {0x64808080u, position, texture, xy(w, h)};
        spriteTexels = {page, u, v, w, h};
        if (chance(40)) {
            p = {0x7C808080u, position, texture};
            spriteTexels.w = spriteTexels.h = 16;
        }
        return {{0xE1000000u | pageField()}, p};
    }
    // A point of the current page's texels (the polygons' rows), of the last
    // new sprite's texels (which it may read again) or of the palette.
    Place target(bool inPalette) {
        if (inPalette) {
            const Place c = kPalettes[palette];
            return {c.x + range(0, 255), c.y};
        }
        if (!lastSprite.empty() && chance(50)) {
            const Box& b = spriteTexels;
            const Place p = kPages[b.page];
            return {std::min(p.x + (b.u + range(0, b.w - 1)) / 2, kVramWidth - 1),
                    std::min(p.y + b.v + range(0, b.h - 1), kVramStorageRows - 1)};
        }
        const Place p = kPages[page];
        const int row = std::min(p.y + range(0, 100), kVramStorageRows - 1);
        return {std::min(p.x + range(0, 127), kVramWidth - 1), row};
    }
    std::vector<Step> steps(int polygons) {
        std::vector<Step> out;
        for (int i = 0; i < polygons; ++i) {
            // The same sprite or polygon again, or a new one.
            if (chance(30)) {
                if (lastSprite.empty() || chance(60)) lastSprite = sprite();
                for (auto& p : lastSprite) out.push_back({p});
            } else {
                if (last.empty() || chance(60)) last = polygon();
                out.push_back({last});
            }
            switch (range(0, 5)) {
                case 0: {  // a transfer of a few pixels
                    const Place t = target(chance(50));
                    const int w = range(1, 6), h = range(1, 3);
                    std::vector<uint32_t> p = {0xA0000000u, xy(t.x, t.y), xy(w, h)};
                    for (int k = 0; k < (w * h + 1) / 2; ++k) p.push_back(rng());
                    out.push_back({p});
                    break;
                }
                case 1: {  // a flat rectangle drawn over them
                    const Place t = target(chance(50));
                    out.push_back({{0x60000000u | (static_cast<uint32_t>(rng()) & 0xFFFFFFu), xy(t.x, t.y), xy(range(1, 12), range(1, 3))}});
                    break;
                }
                case 2:
                case 3: {  // one or a few pixels written straight into video memory
                    const bool inPalette = chance(50);
                    for (int k = range(1, 3); k > 0; --k) {
                        const Place t = target(inPalette);
                        out.push_back({{}, t.y * kVramWidth + t.x, static_cast<VramPixel>(rng())});
                    }
                    break;
                }
                default: break;  // nothing changes
            }
        }
        return out;
    }
};

// Random video memory with a few zero pixels (transparent texels).
void loadRandomVram(uint32_t seed) {
    std::mt19937 rng(seed);
    for (int i = 0; i < kVramStoragePixels; ++i) {
        const uint32_t b = rng();
        vram[i] = (b & 15) == 0 ? 0 : static_cast<VramPixel>(b >> 8);
    }
}

// Plays steps 0 .. upto - 1 on `path` from the same video memory, with the
// storage's hash after each one.
std::vector<uint64_t> play(RasterPath path, uint32_t seed, const std::vector<Step>& steps, size_t upto) {
    resetState();
    EXPECT_TRUE(setRasterPath(path));
    loadRandomVram(seed);
    writeData({0xE3000000u, 0xE4000000u | 1023u | (511u << 10), 0xE5000000u});
    std::vector<uint64_t> hashes;
    for (size_t i = 0; i < upto; ++i) {
        const Step& s = steps[i];
        if (s.poke >= 0)
            vram[s.poke] = s.value;
        else
            writeData(s.packet);
        hashes.push_back(vramHash());
    }
    return hashes;
}

class TextureCacheTest : public RasterPathTest {};

TEST_P(TextureCacheTest, ChangedTexelsAndPalettesDrawWhatTheScalarPathDraws) {
    constexpr int kStreams = 3, kPolygons = 300;
    for (int stream = 0; stream < kStreams; ++stream) {
        const uint32_t seed = 0xCAC4Eu + static_cast<uint32_t>(stream);
        const std::vector<Step> steps = CacheStream(seed).steps(kPolygons);
        const auto want = play(RasterPath::Scalar, seed, steps, steps.size());
        const auto got = play(GetParam(), seed, steps, steps.size());
        const auto differs = std::mismatch(got.begin(), got.end(), want.begin()).first;
        if (differs == got.end()) continue;
        const auto i = static_cast<size_t>(differs - got.begin());
        play(RasterPath::Scalar, seed, steps, i + 1);
        const std::vector<VramPixel> reference(vram, vram + kVramStoragePixels);
        play(GetParam(), seed, steps, i + 1);
        const auto at = std::mismatch(vram, vram + kVramStoragePixels, reference.begin()).first - vram;
        std::ostringstream packet;
        for (uint32_t w : steps[i].packet) packet << std::hex << "0x" << w << ' ';
        FAIL() << "seed " << seed << " step " << i << ": " << packet.str() << "\nfirst difference at ("
               << at % kVramWidth << ", " << at / kVramWidth << ")";
    }
}

// One index byte changed between two draws of the same primitive: the first
// or the last byte that a cache check's groups hold, the byte the compare is
// likeliest to miss at either end. The texels start and end on group bounds,
// so the changed byte is drawn.
TEST_P(TextureCacheTest, OneChangedIndexByteAtAGroupsEdgeIsDrawn) {
    constexpr int kPageX = 320, kClutY = 480;
    struct Case {
        bool sprite;
        int u0, columns, v0, rows;  // the texels drawn
        int u, v;                   // the byte changed
    };
    const Case cases[] = {
        {true, 0, 32, 10, 8, 0, 13},     {true, 32, 64, 0, 20, 95, 19},  {true, 64, 32, 200, 3, 64, 200},
        {true, 192, 64, 40, 16, 255, 40}, {false, 32, 64, 5, 30, 32, 20}, {false, 0, 96, 100, 40, 95, 139},
        {false, 160, 32, 60, 12, 160, 60}, {false, 192, 32, 7, 25, 223, 31},
    };
    const uint32_t page = kPageX / 64 | 1u << 7, clut = uint32_t{kClutY} << 6;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.sprite ? "sprite" : "quad") << " u " << c.u0 << " v " << c.v0
                                        << ", byte (" << c.u << ", " << c.v << ")");
        const uint32_t texture = static_cast<uint32_t>(c.u0) | static_cast<uint32_t>(c.v0) << 8;
        std::vector<uint32_t> draw;
        if (c.sprite) {
            draw = {0xE1000000u | page, 0x64808080u, xy(600, 300), texture | clut << 16, xy(c.columns, c.rows)};
        } else {
            // Texels one to one: the right and bottom edges are not drawn.
            const auto uv = [](int u, int v, uint32_t upper) {
                return static_cast<uint32_t>(u) | static_cast<uint32_t>(v) << 8 | upper << 16;
            };
            const int u1 = c.u0 + c.columns, v1 = c.v0 + c.rows, x1 = 600 + c.columns, y1 = 300 + c.rows;
            draw = {0x2C808080u, xy(600, 300), uv(c.u0, c.v0, clut), xy(x1, 300), uv(u1, c.v0, page),
                    xy(600, y1),  uv(c.u0, v1, 0),      xy(x1, y1),   uv(u1, v1, 0)};
        }
        // The new index byte names a palette entry of another colour.
        const uint32_t seed = 0xB17Eu + static_cast<uint32_t>(c.u * 256 + c.v);
        loadRandomVram(seed);
        const int at = c.v * kVramWidth + kPageX + c.u / 2, shift = c.u % 2 * 8;
        const int index = vram[at] >> shift & 0xFF;
        int other = index ^ 1;
        while (vram[kClutY * kVramWidth + other] == vram[kClutY * kVramWidth + index]) other = (other + 1) & 0xFF;
        const auto value = static_cast<VramPixel>((vram[at] & ~(0xFF << shift)) | other << shift);
        const std::vector<Step> steps = {{draw}, {{}, at, value}, {draw}};
        const auto want = play(RasterPath::Scalar, seed, steps, steps.size());
        ASSERT_NE(want[0], want[2]) << "the changed byte is drawn";
        EXPECT_EQ(play(GetParam(), seed, steps, steps.size()), want);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, TextureCacheTest, ::testing::Values(RasterPath::Portable, RasterPath::Avx2),
                         rasterPathName);

}  // namespace
}  // namespace orvex::test
