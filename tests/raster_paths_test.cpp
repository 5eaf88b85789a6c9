// The rasteriser's fast paths against its scalar reference: the exact row
// division over every operand a filler can give it, and random streams aimed
// at the shapes the fast forms take (one texel per pixel, mirrored and scaled
// rows, pages that overlap what is drawn, palettes under the pixels, runs of
// lines), compared over the whole of video memory after every packet.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gpu/state.h"
#include "raster/raster_path.h"
#include "raster/span_buffer.h"
#include "tests/support/gpu_test.h"

namespace orvex::test {
namespace {

// floor(n * m / 2^34) never decreases as n grows, so it equals n / d on the
// whole class q*d .. q*d + d - 1 exactly when it does at both of its ends;
// checking both ends of every class, for every divisor, covers every
// numerator below 2^24. Negative numerators mirror the positive ones.
TEST(RasterDivisionTest, ReciprocalDivisionEqualsTruncatingDivision) {
    constexpr int32_t kLimit = (1 << 24) - 1;
    int64_t wrong = 0;
    for (int32_t d = 1; d <= raster::kMaxDivisor; ++d) {
        for (int32_t low = 0; low <= kLimit; low += d) {
            const int32_t high = std::min(low + d - 1, kLimit);
            wrong += raster::divideRow(low, d) != low / d;
            wrong += raster::divideRow(high, d) != high / d;
            wrong += raster::divideRow(-low, d) != -low / d;
            wrong += raster::divideRow(-high, d) != -high / d;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(RasterDivisionTest, OperandsBeyondTheTableFallBackToDivision) {
    const int32_t numerators[] = {1 << 24, -(1 << 24), (1 << 24) + 12345, std::numeric_limits<int32_t>::max(),
                                  std::numeric_limits<int32_t>::min() + 1, 0x7FFF0000, -0x7FFF0000};
    const int32_t divisors[] = {1, 3, 7, 1023, 1024, 4095, 65535};
    for (int32_t n : numerators)
        for (int32_t d : divisors) EXPECT_EQ(raster::divideRow(n, d), n / d) << n << " / " << d;
}

#if ORVEX_RASTER_X86
// Counts the quotients of a vector division (eight operands from memory)
// that differ from the '/' operator's.
class QuotientCheck {
public:
    using Divide = void (*)(const int32_t*, const int32_t*, int32_t*);
    explicit QuotientCheck(Divide divide) : divide_(divide) {}
    void operator()(int64_t numerator, int32_t divisor) {
        n_[filled_] = static_cast<int32_t>(numerator);
        d_[filled_] = divisor;
        if (++filled_ == 8) flush();
    }
    void flush() {
        for (int i = filled_; i < 8; ++i) n_[i] = 0, d_[i] = 1;
        divide_(n_, d_, q_);
        for (int i = 0; i < filled_; ++i) wrong += q_[i] != n_[i] / d_[i];
        checked += filled_;
        filled_ = 0;
    }
    int64_t wrong = 0, checked = 0;

private:
    Divide divide_;
    int32_t n_[8], d_[8], q_[8];
    int filled_ = 0;
};

// Both ends of every quotient class for every divisor 1..1023 and every
// |n| <= limit: the computed quotient never decreases as n grows, and a
// negative n gives the negated result, so that covers every such numerator.
void checkQuotientClasses(QuotientCheck& check, int64_t limit) {
    for (int32_t divisor = 1; divisor <= raster::kMaxDivisor; ++divisor) {
        for (int64_t low = 0; low <= limit; low += divisor) {
            const int64_t high = std::min(low + divisor - 1, limit);
            check(low, divisor);
            check(high, divisor);
            check(-low, divisor);
            check(-high, divisor);
        }
    }
}

// The vector division in double precision: every |n| < 2^24, and the classes
// at both ends of the 32-bit range, where the comment's bound is tightest.
TEST(RasterDivisionTest, VectorDivisionEqualsTruncatingDivision) {
    if (!rasterPathAvailable(RasterPath::Avx2)) GTEST_SKIP() << "this processor has no AVX2";
    QuotientCheck check(raster::divideRowsAvx2);
    checkQuotientClasses(check, (1 << 24) - 1);
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    for (int32_t divisor = 1; divisor <= raster::kMaxDivisor; ++divisor) {
        for (int64_t c = 0; c < 64; ++c) {
            const int64_t high = kMax - kMax % divisor - c * divisor + divisor - 1;
            check(std::min(high, kMax), divisor);
            check(high - divisor + 1, divisor);
            check(-std::min(high, kMax) - (high >= kMax), divisor);  // down to INT32_MIN
            check(-(high - divisor + 1), divisor);
        }
    }
    check.flush();
    EXPECT_EQ(check.wrong, 0) << "of " << check.checked;
}

// The single-precision division of Gouraud rows and small polygons' edges:
// every |n| < 2^21.
TEST(RasterDivisionTest, SinglePrecisionDivisionEqualsTruncatingDivision) {
    if (!rasterPathAvailable(RasterPath::Avx2)) GTEST_SKIP() << "this processor has no AVX2";
    QuotientCheck check(raster::divideSingleAvx2);
    checkQuotientClasses(check, (1 << 21) - 1);
    check.flush();
    EXPECT_EQ(check.wrong, 0) << "of " << check.checked;
}
#endif

uint32_t vertexWord(int x, int y) { return (static_cast<uint32_t>(x) & 0xFFFF) | (static_cast<uint32_t>(y) << 16); }
// A texture word: u, v and the upper half (palette or page field).
uint32_t texWord(int u, int v, uint32_t upper) {
    return static_cast<uint32_t>(u) | (static_cast<uint32_t>(v) << 8) | (upper << 16);
}

// An opaque textured quad from (x0, y0) to (x1, y1), texels u0 .. u1 across
// and v0 .. v1 down, its bottom row's texels moved along by `skew` columns.
std::vector<uint32_t> quadPacket(int x0, int y0, int x1, int y1, int u0, int v0, int u1, int v1, uint32_t clut,
                                 uint32_t page, int skew = 0) {
    return {0x2C808080u,        vertexWord(x0, y0), texWord(u0, v0, clut),        vertexWord(x1, y0),
            texWord(u1, v0, page), vertexWord(x0, y1), texWord(u0 + skew, v1, 0), vertexWord(x1, y1),
            texWord(u1 + skew, v1, 0)};
}

struct Stream {
    std::mt19937 rng;
    explicit Stream(uint32_t seed) : rng(seed) {}
    int range(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    bool chance(int percent) { return range(0, 99) < percent; }
    uint32_t bits() { return rng(); }

    uint32_t page() {
        // Pages mostly inside the drawing rows, so texels and pixels meet.
        const int mode = range(0, 9) < 9 ? range(0, 2) : 3;
        return static_cast<uint32_t>(range(0, 15)) | (static_cast<uint32_t>(chance(20)) << 4) |
               (static_cast<uint32_t>(mode) << 7) | (static_cast<uint32_t>(chance(3)) << 11);
    }
    uint32_t clut() { return static_cast<uint32_t>(range(0, 63)) | (static_cast<uint32_t>(range(0, 511)) << 6); }
    uint32_t uv(int u, int v, uint32_t upper) {
        return (static_cast<uint32_t>(u) & 0xFF) | ((static_cast<uint32_t>(v) & 0xFF) << 8) | (upper << 16);
    }

    // An axis-aligned textured quad whose texels advance by `scale` (negative:
    // mirrored) per pixel across and one per row down, or a free one.
    std::vector<uint32_t> texturedQuad() {
        int x = range(-20, 300), y = range(-20, 240);
        const int w = range(1, 80), h = range(1, 80);
        const int scale = chance(60) ? 1 : chance(50) ? -1 : range(-3, 3);
        int u0 = range(0, 255), v0 = range(0, 255);
        uint32_t page = this->page();
        if (chance(40)) {
            // A direct page at row 0 whose texels lie on the quad's own rows,
            // a few pixels beside its pixels.
            const int column = range(0, 3);
            page = static_cast<uint32_t>(column) | (2u << 7);
            y = range(0, 200);
            v0 = y;
            u0 = range(0, 150);
            x = column * 64 + u0 + range(-12, 12);
        }
        const int u1 = u0 + scale * w, v1 = v0 + h;
        const uint32_t clut = this->clut();
        return {0x2C000000u | (bits() & 0x03FFFFFF), vertexWord(x, y),     uv(u0, v0, clut),
                vertexWord(x + w, y),                 uv(u1, v0, page),     vertexWord(x, y + h),
                uv(u0, v1, 0),                        vertexWord(x + w, y + h), uv(u1, v1, 0)};
    }
    std::vector<uint32_t> texturedTriangle() {
        const int x = range(-20, 300), y = range(-20, 240);
        const int u0 = range(0, 255), v0 = range(0, 255);
        std::vector<uint32_t> p = {0x24000000u | (bits() & 0x03FFFFFF)};
        for (int i = 0; i < 3; ++i) {
            p.push_back(vertexWord(x + range(-40, 40), y + range(-40, 40)));
            const uint32_t upper = i == 0 ? clut() : i == 1 ? page() : 0;
            p.push_back(uv(std::clamp(u0 + range(-40, 40), 0, 255), std::clamp(v0 + range(-40, 40), 0, 255), upper));
        }
        return p;
    }
    // A 4-bit or 8-bit textured triangle or quad, small or middling, with a
    // mapping that may be mirrored, skewed or squeezed onto a few texels; the
    // page and the palette often lie on the rows being drawn.
    std::vector<uint32_t> palettePolygon() {
        const bool quad = chance(40);
        const int size = chance(70) ? range(1, 24) : range(25, 90);
        const int x = range(-10, 320), y = range(-10, 240);
        const int u = range(0, 255), v = range(0, 255);
        const int spread = chance(20) ? range(0, 3) : size;
        const uint32_t page = static_cast<uint32_t>(range(0, 15)) | (static_cast<uint32_t>(chance(20)) << 4) |
                              (static_cast<uint32_t>(range(0, 1)) << 7);
        const uint32_t clut = static_cast<uint32_t>(range(0, 63)) | (static_cast<uint32_t>(range(0, 260)) << 6);
        const auto corner = [&](int cx, int cy, uint32_t upper) {
            const int tu = std::clamp(u + (chance(50) ? 1 : -1) * range(0, spread), 0, 255);
            const int tv = std::clamp(v + (chance(50) ? 1 : -1) * range(0, spread), 0, 255);
            return std::vector<uint32_t>{vertexWord(cx + range(-2, 2), cy + range(-2, 2)), uv(tu, tv, upper)};
        };
        std::vector<uint32_t> p = {(quad ? 0x2C000000u : 0x24000000u) | (bits() & 0x03FFFFFF)};
        const int corners[4][2] = {{x, y}, {x + size, y}, {x, y + size}, {x + size, y + size}};
        for (int i = 0; i < (quad ? 4 : 3); ++i) {
            const std::vector<uint32_t> c = corner(corners[i][0], corners[i][1], i == 0 ? clut : i == 1 ? page : 0);
            p.insert(p.end(), c.begin(), c.end());
        }
        return p;
    }
    std::vector<uint32_t> gouraud() {
        const int x = range(-30, 330), y = range(-30, 250);
        const bool quad = chance(50);
        std::vector<uint32_t> p;
        for (int i = 0; i < (quad ? 4 : 3); ++i) {
            p.push_back(bits() & 0xFFFFFF);
            p.push_back(vertexWord(x + range(-60, 60), y + range(-60, 60)));
        }
        p[0] |= quad ? 0x38000000u : 0x30000000u;
        return p;
    }
    // Corners of a small polygon around (x, y): spread over a few pixels or
    // a few dozen, often with edges horizontal, vertical or at 45 degrees,
    // and now and then a corner repeated or all corners in a line.
    void smallCorners(int x, int y, int n, int (&xs)[4], int (&ys)[4]) {
        const int spread = std::array{1, 2, 3, 8, 16, 40}[static_cast<size_t>(range(0, 5))];
        for (int i = 0; i < n; ++i) {
            xs[i] = x + range(-spread, spread);
            ys[i] = y + range(-spread, spread);
            const int j = range(0, i > 0 ? i - 1 : 0);
            if (i > 0) switch (range(0, 7)) {
                    case 0: ys[i] = ys[j]; break;  // horizontal
                    case 1: xs[i] = xs[j]; break;  // vertical
                    case 2: ys[i] = ys[j] + (chance(50) ? 1 : -1) * std::abs(xs[i] - xs[j]); break;  // 45 degrees
                    case 3: xs[i] = xs[j], ys[i] = ys[j]; break;                                      // repeated
                    default: break;
                }
        }
        if (chance(5)) {
            for (int i = 1; i < n; ++i) xs[i] = xs[0] + (xs[1] - xs[0]) * i, ys[i] = ys[0] + (ys[1] - ys[0]) * i;
        }
    }
    // A Gouraud or textured triangle or quad of smallCorners, with the
    // drawing area's edges placed on, next to or a little away from its
    // corners (its rows then fall just inside or outside the rows a walk
    // records).
    std::vector<std::vector<uint32_t>> smallPolygon() {
        const int n = chance(60) ? 3 : 4;
        int xs[4], ys[4];
        smallCorners(range(60, 960), range(40, 470), n, xs, ys);
        if (chance(15)) {
            // Against video memory's own first or last rows and columns.
            const int dx = chance(50) ? -*std::min_element(xs, xs + n) + range(0, 1) : 1023 - *std::max_element(xs, xs + n) - range(0, 1);
            const int dy = chance(50) ? -*std::min_element(ys, ys + n) + range(0, 2) : 511 - *std::max_element(ys, ys + n) - range(0, 2);
            for (int i = 0; i < n; ++i) xs[i] += dx, ys[i] += dy;
        }
        const auto near = [&](int edge) { return std::clamp(edge + range(-2, 2), 0, 1023); };
        const int left = chance(50) ? near(*std::min_element(xs, xs + n)) : 0;
        const int top = std::min(chance(50) ? near(*std::min_element(ys, ys + n)) : 0, 511);
        const int right = chance(50) ? near(*std::max_element(xs, xs + n)) : 1023;
        const int bottom = std::min(chance(50) ? near(*std::max_element(ys, ys + n)) : 511, 511);
        std::vector<uint32_t> p;
        const int kind = range(0, 2);
        const uint32_t command = kind == 0 ? (n == 3 ? 0x30000000u : 0x38000000u) | (chance(30) ? 0x04000000u : 0)
                                           : (n == 3 ? 0x24000000u : 0x2C000000u);
        const int u0 = range(0, 200), v0 = range(0, 200);
        for (int i = 0; i < n; ++i) {
            if (kind == 0) p.push_back(bits() & 0xFFFFFF);
            p.push_back(vertexWord(xs[i], ys[i]));
            if (kind != 0 || (command & 0x04000000u) != 0) {
                const uint32_t upper = i == 0 ? clut() : i == 1 ? (page() & ~0x180u) | (static_cast<uint32_t>(range(0, 2)) << 7) : 0;
                p.push_back(uv(u0 + range(0, 50), v0 + range(0, 50), upper));
            }
        }
        p[0] |= command | (kind == 0 ? 0 : bits() & 0xFFFFFF);
        return {{0xE3000000u | static_cast<uint32_t>(left) | (static_cast<uint32_t>(top) << 10)},
                {0xE4000000u | static_cast<uint32_t>(right) | (static_cast<uint32_t>(bottom) << 10)}, p};
    }
    std::vector<uint32_t> sprite() {
        const uint32_t position = vertexWord(range(-20, 330), range(-20, 250));
        const uint32_t texture = bits();
        switch (range(0, 2)) {
            case 0: return {0x74000000u, position, texture};
            case 1: return {0x7C000000u, position, texture};
            default:
                return {0x64000000u, position, texture,
                        static_cast<uint32_t>(range(0, 90)) | (static_cast<uint32_t>(range(0, 90)) << 16)};
        }
    }
    std::vector<uint32_t> line() {
        const int x = range(-40, 360), y = range(-40, 280);
        int dx = range(-250, 250), dy = range(-250, 250);
        switch (range(0, 3)) {
            case 0: dy = 0; break;                      // horizontal
            case 1: dx = 0; break;                      // vertical
            case 2: dy = chance(50) ? dx : -dx; break;  // 45 degrees
            default: break;
        }
        return {0x40000000u, vertexWord(x, y), vertexWord(x + dx, y + dy)};
    }
    std::vector<uint32_t> environment() {
        switch (range(0, 3)) {
            case 0: return {0xE3000000u | static_cast<uint32_t>(range(0, 40)) | (static_cast<uint32_t>(range(0, 40)) << 10)};
            case 1:
                return {0xE4000000u | static_cast<uint32_t>(range(200, 1023)) |
                        (static_cast<uint32_t>(range(150, 511)) << 10)};
            case 2:
                return {0xE5000000u | static_cast<uint32_t>(range(0, 60)) | (static_cast<uint32_t>(range(0, 60)) << 11)};
            default: return {0xE1000000u | page()};
        }
    }
    std::vector<uint32_t> packet() {
        switch (range(0, 9)) {
            case 0: return environment();
            case 1:
            case 2:
            case 3: return texturedQuad();
            case 4: return texturedTriangle();
            case 5: return gouraud();
            case 6:
            case 7: return sprite();
            default: return line();
        }
    }
};

std::string describe(const std::vector<uint32_t>& p) {
    std::ostringstream out;
    out << std::hex;
    for (uint32_t w : p) out << "0x" << w << ' ';
    return out.str();
}

// Random video memory with a few zero pixels (transparent texels).
void loadRandomVram(uint32_t seed) {
    std::mt19937 rng(seed);
    for (int i = 0; i < kVramStoragePixels; ++i) {
        const uint32_t b = rng();
        vram[i] = (b & 15) == 0 ? 0 : static_cast<VramPixel>(b >> 8);
    }
}

// A quick hash of the whole storage, 64 bits at a time.
uint64_t storageHash() {
    uint64_t h = 0xcbf29ce484222325ull;
    for (int i = 0; i < kVramStoragePixels; i += 4) {
        uint64_t word;
        std::memcpy(&word, vram + i, sizeof word);
        h = (h ^ word) * 0x100000001b3ull;
    }
    return h;
}

class RasterPathsTest : public RasterPathTest {};

// Plays the packets on the scalar reference and then on `path`, from the
// same video memory (random from `seed`), and compares video memory after
// every packet.
void expectSameAsScalar(RasterPath path, uint32_t seed, const std::vector<std::vector<uint32_t>>& packets) {
    const int count = static_cast<int>(packets.size());
    const auto play = [&](RasterPath on, std::vector<uint64_t>* hashes, int upto) {
        resetState();
        ASSERT_TRUE(setRasterPath(on));
        loadRandomVram(seed);
        writeData({0xE3000000u, 0xE4000000u | 1023u | (511u << 10), 0xE5000000u});
        for (int i = 0; i < upto; ++i) {
            writeData(packets[static_cast<size_t>(i)]);
            if (hashes != nullptr) hashes->push_back(storageHash());
        }
    };
    std::vector<uint64_t> reference, fast;
    play(RasterPath::Scalar, &reference, count);
    play(path, &fast, count);
    for (int i = 0; i < count; ++i) {
        if (reference[static_cast<size_t>(i)] == fast[static_cast<size_t>(i)]) continue;
        // Find the first differing pixel after the packet.
        play(RasterPath::Scalar, nullptr, i + 1);
        const std::vector<VramPixel> want(vram, vram + kVramStoragePixels);
        play(path, nullptr, i + 1);
        int at = 0;
        while (at < kVramStoragePixels && vram[at] == want[static_cast<size_t>(at)]) ++at;
        FAIL() << "seed " << seed << " packet " << i << ": " << describe(packets[static_cast<size_t>(i)])
               << "\nfirst difference at (" << at % kVramWidth << ", " << at / kVramWidth << ")";
    }
}

TEST_P(RasterPathsTest, RandomStreamsDrawWhatTheScalarPathDraws) {
    constexpr int kStreams = 6, kPackets = 500;
    for (int stream = 0; stream < kStreams; ++stream) {
        const uint32_t seed = 0xFA57u + static_cast<uint32_t>(stream);
        std::vector<std::vector<uint32_t>> packets;
        Stream s(seed);
        for (int i = 0; i < kPackets; ++i) packets.push_back(s.packet());
        expectSameAsScalar(GetParam(), seed, packets);
        if (HasFatalFailure()) return;
    }
}

// Small Gouraud and textured polygons of every edge kind, with the drawing
// area's edges on and beside their corners, where the fast paths walk and
// fill a polygon lying inside the area in one pass.
TEST_P(RasterPathsTest, SmallPolygonsDrawWhatTheScalarPathDraws) {
    constexpr int kStreams = 4, kPolygons = 400;
    for (int stream = 0; stream < kStreams; ++stream) {
        const uint32_t seed = 0x5A11u + static_cast<uint32_t>(stream);
        std::vector<std::vector<uint32_t>> packets;
        Stream s(seed);
        for (int i = 0; i < kPolygons; ++i)
            for (auto& packet : s.smallPolygon()) packets.push_back(std::move(packet));
        expectSameAsScalar(GetParam(), seed, packets);
        if (HasFatalFailure()) return;
    }
}

// The fast paths stage only the cells a palette polygon's rows read, after
// walking it; the reference stages the whole block first. Each polygon's
// block lies over cells that earlier ones staged with other texels, so a cell
// read but not staged shows as a wrong pixel.
TEST_P(RasterPathsTest, PalettePolygonsStagedInPartsDrawWhatWholeBlocksDraw) {
    constexpr int kStreams = 4, kPackets = 400;
    for (int stream = 0; stream < kStreams; ++stream) {
        const uint32_t seed = 0x57A6u + static_cast<uint32_t>(stream);
        std::vector<std::vector<uint32_t>> packets;
        Stream s(seed);
        for (int i = 0; i < kPackets; ++i) packets.push_back(s.palettePolygon());
        expectSameAsScalar(GetParam(), seed, packets);
        if (HasFatalFailure()) return;
    }
}

// Texels or palettes placed exactly at an edge of the drawn region (the
// drawing area's first or last column or row), and one to nine columns or
// rows inside or outside it. The fast paths read texels at fill time, or as
// blocks, only when no drawn pixel lies on them; here a drawn pixel that does
// lie on them changes texels that later pixels read, so a wrong decision at
// any of these edges changes pixels.
TEST_P(RasterPathsTest, TexelsAtTheEdgesOfTheDrawnRegionDrawWhatTheScalarPathDraws) {
    enum class Target { Palette, Page };
    enum class Edge { Left, Right, Top, Bottom };
    struct Case {
        int mode;
        Target target;
        Edge edge;
        int inside;  // how far the area's edge lies inside the texels (negative: outside them)
        bool halfSpeed;
    };
    std::vector<Case> cases;
    for (int mode : {0, 1, 2})
        for (Target target : {Target::Palette, Target::Page})
            for (Edge edge : {Edge::Left, Edge::Right, Edge::Top, Edge::Bottom})
                for (int inside : {-2, -1, 0, 1, 2, 7, 8, 9})
                    for (bool halfSpeed : {false, true})
                        if (mode == 2 ? target == Target::Page : !halfSpeed)
                            cases.push_back({mode, target, edge, inside, halfSpeed});
    uint32_t seed = 0xED6Eu;
    for (const Case& c : cases) {
        // The texels' (or palette entries') columns c0 .. c1 and rows r0 .. r1,
        // and the drawing area; its edges default to video memory's.
        int c0 = 0, c1 = 0, r0 = 0, r1 = 0;
        int left = 0, top = 0, right = kVramWidth - 1, bottom = kVramHeight - 1;
        std::vector<uint32_t> polygon;
        if (c.target == Target::Palette) {
            // Palette at (320, 100), index bytes far below the drawing (page 12
            // at row 256); the quad squeezes 41 x 41 texels onto about 316 x 40
            // pixels over the palette's row, each row reading entries from all
            // over the palette.
            c0 = 320, c1 = 320 + (c.mode == 0 ? 16 : 256) - 1, r0 = r1 = 100;
            const uint32_t page = 12u | (1u << 4) | (static_cast<uint32_t>(c.mode) << 7);
            polygon = quadPacket(c0 - 30, 80, c1 + 30, 121, 0, 0, 40, 40, (320u / 16) | (100u << 6), page);
        } else if (c.mode != 2) {
            // Page 5 (column 320, row 0), palette far below: 48 x 48 texels over
            // 110 x 60 pixels from row 10 down, so every drawn page row is read
            // again by later pixels (on later rows, and right of the index
            // bytes on the same row).
            c0 = 320, c1 = 320 + (47 >> (c.mode == 0 ? 2 : 1)), r0 = 0, r1 = 47;
            polygon = quadPacket(290, 10, 400, 70, 0, 0, 47, 47, 480u << 6, 5u | (static_cast<uint32_t>(c.mode) << 7));
        } else {
            // A direct page at column 320 under the quad's rows 0 .. 47, its
            // texels on each pixel's own row at or left of it: the pixel just
            // before it (rows of one texel a pixel, block copies) or, at half
            // speed, one half way back to the row's first pixel (window steps),
            // so the reference reads what the row has just written. Both are
            // anchored on the columns a .. b - 1 left after clipping, since a
            // clipped row keeps the texel coordinates of its unclipped ends.
            int a = 321, b = 369;
            if (c.edge == Edge::Left) a = left = c.halfSpeed ? 369 - 2 * c.inside : 368 - c.inside;
            if (c.edge == Edge::Right) b = right = (c.halfSpeed ? 321 : 320) + c.inside;
            a = std::max(a, 321), b = std::min(b, 369);
            const int n = std::max(0, b - a);
            const int u0 = c.halfSpeed ? a - 320 : a - 321, u1 = u0 + (c.halfSpeed ? n / 2 : n);
            c0 = 320 + u0, c1 = 320 + u1, r0 = 0, r1 = 48;
            polygon = quadPacket(321, 0, 369, 48, u0, 0, u1, 48, 480u << 6, 5u | (2u << 7));
        }
        switch (c.edge) {
            case Edge::Left: if (c.mode != 2) left = c1 - c.inside; break;
            case Edge::Right: if (c.mode != 2) right = c0 + c.inside; break;
            case Edge::Top: top = r1 - c.inside; break;
            case Edge::Bottom: bottom = r0 + c.inside; break;
        }
        const std::vector<std::vector<uint32_t>> packets = {
            {0xE3000000u | static_cast<uint32_t>(left) | (static_cast<uint32_t>(top) << 10)},
            {0xE4000000u | static_cast<uint32_t>(right) | (static_cast<uint32_t>(bottom) << 10)}, polygon};
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << (c.target == Target::Palette ? " palette" : " page")
                                          << " edge " << static_cast<int>(c.edge) << " inside " << c.inside
                                          << (c.halfSpeed ? " half speed" : ""));
        expectSameAsScalar(GetParam(), seed++, packets);
        if (HasFatalFailure()) return;
    }
}

// 8-bit palette entries and index bytes past column 1023 go on at column 0 of
// the next video-memory row. Here that row is the polygon's first drawn row,
// which draws over them before later pixels read them (blocks under 24
// texels across, which read index bytes and palette at fill time where they
// may).
TEST_P(RasterPathsTest, TexelsRunningOnIntoTheFirstDrawnRowDrawWhatTheScalarPathDraws) {
    struct Case {
        uint32_t clut, page;
        int u0, u1, vTop, vBottom, y0;
    };
    const Case cases[] = {
        // Palette at (1008, 99): entries 16-255 on row 100, columns 0-239,
        // read by every later row; page 12 at row 256.
        {(1008u / 16) | (99u << 6), 12u | (1u << 4) | (1u << 7), 0, 20, 0, 20, 100},
        // Page 15 (column 960) from row 0: texels 128 on of row 40 lie on row
        // 41 from column 0, where the first drawn row reads row 40 (v falls
        // down the quad) and writes its first pixels before it reaches them.
        {480u << 6, 15u | (1u << 7), 120, 140, 40, 0, 41},
    };
    uint32_t seed = 0x1024u;
    for (const Case& c : cases) {
        const std::vector<std::vector<uint32_t>> packets = {
            quadPacket(0, c.y0, 300, c.y0 + 40, c.u0, c.vTop, c.u1, c.vBottom, c.clut, c.page)};
        SCOPED_TRACE(::testing::Message() << "palette row " << (c.clut >> 6) << ", page " << (c.page & 15));
        expectSameAsScalar(GetParam(), seed++, packets);
        if (HasFatalFailure()) return;
    }
}

// Rows whose texels advance by nearly one column a pixel, rising or falling,
// in each texel format: most of a row reads consecutive columns, with a
// column repeated or skipped where the row's start and step put it (the
// skewed quads start their rows between texels, which moves it along the
// row). The texels lie away from the drawing, on random video memory with
// some zero (transparent) texels.
TEST_P(RasterPathsTest, RowsOfNearlyOneTexelAPixelDrawWhatTheScalarPathDraws) {
    std::vector<std::vector<uint32_t>> packets;
    for (int mode : {0, 1, 2})
        for (int width : {17, 40, 100, 250})
            for (int extra : {-3, -1, 1})  // texel columns across minus pixels across
                for (bool falling : {false, true})
                    for (int skew : {0, 5}) {
                        const int span = std::min(width + extra, 255 - skew);
                        const int uLeft = falling ? span : 0, uRight = falling ? 0 : span;
                        const int x0 = 10, x1 = 10 + width, y0 = 300, y1 = 330;
                        const uint32_t clut = (512u / 16) | (480u << 6), page = 8u | (static_cast<uint32_t>(mode) << 7);
                        packets.push_back(quadPacket(x0, y0, x1, y1, uLeft, 0, uRight, 30, clut, page, skew));
                    }
    expectSameAsScalar(GetParam(), 0x0AE1u, packets);
}

// Rows of every width from 1 to 16 pixels in every format, rising and
// falling, from under one texel a pixel to two and just over two (the fast
// paths take such a row in one masked step of eight or sixteen pixels, whose
// lanes past the row must keep their pixels), with and without a column shift
// between the rows.
TEST_P(RasterPathsTest, ShortRowsOfEveryWidthDrawWhatTheScalarPathDraws) {
    std::vector<std::vector<uint32_t>> packets;
    for (int mode : {0, 1, 2})
        for (int width = 1; width <= 16; ++width)
            for (int extra : {-2, -1, 0, 1, width, width + 1})  // texel columns across minus pixels across
                for (bool falling : {false, true})
                    for (int skew : {0, 3}) {
                        const int span = std::max(width + extra, 0);
                        const int uLeft = 20 + (falling ? span : 0), uRight = 20 + (falling ? 0 : span);
                        // One band of rows for each kind of step, one column of quads for each width.
                        const int band = extra > width ? 6 : std::min(extra + 2, 5);
                        const int x0 = 10 + 20 * width, x1 = x0 + width, y0 = 300 + 8 * band, y1 = y0 + 5;
                        const uint32_t clut = (512u / 16) | (480u << 6), page = 8u | (static_cast<uint32_t>(mode) << 7);
                        packets.push_back(quadPacket(x0, y0, x1, y1, uLeft, 40, uRight, 45, clut, page, skew));
                    }
    expectSameAsScalar(GetParam(), 0x5407u, packets);
}

// Right triangles whose legs cover as many texels as pixels, in every
// format and orientation, legs of 2 to 20 pixels: their rows step u by one
// texel a pixel, and where the walk leaves v just short of the row's texel
// row at the far end, a row reads its first pixel's texel from one texel row
// and the rest from the row above it.
TEST_P(RasterPathsTest, TrianglesMappingTexelsOneToOneDrawWhatTheScalarPathDraws) {
    std::vector<std::vector<uint32_t>> packets;
    for (int mode : {0, 1, 2})
        for (int a : {2, 5, 9, 12, 16, 17, 20})
            for (int b : {3, 8, 11, 15, 20})
                for (int sx : {1, -1})
                    for (int sy : {1, -1}) {
                        const int x = 30 + 45 * (a % 7) + (sx < 0 ? 20 : 0), y = 300 + 45 * (b % 4) + (sy < 0 ? 20 : 0);
                        const int u = 10 + 7 * a, v = 20 + 5 * b;
                        const uint32_t clut = (512u / 16) | (480u << 6), page = 8u | (static_cast<uint32_t>(mode) << 7);
                        packets.push_back({0x24808080u, vertexWord(x, y), texWord(u, v, clut), vertexWord(x + sx * a, y),
                                           texWord(u + a, v, page), vertexWord(x, y + sy * b), texWord(u, v + b, 0)});
                    }
    expectSameAsScalar(GetParam(), 0x7121u, packets);
}

// Long direct rows of one texel a pixel, or with one texel column repeated
// (a little under one texel a pixel), at every alignment of texels and
// pixels: texels from the first pixels of video memory on, and up to the last
// column of its last visible row; pixels beside the area's left column and
// up to the column before its right one.
TEST_P(RasterPathsTest, LongRowsAtEveryAlignmentDrawWhatTheScalarPathDraws) {
    std::vector<std::vector<uint32_t>> packets;
    for (bool lastPage : {false, true})
        for (int width : {17, 33, 48, 250})
            for (int extra : {0, -1})  // texel columns across minus pixels across
                for (int shift = 0; shift < 16; ++shift)
                    for (bool right : {false, true}) {
                        if (lastPage && width > 60) continue;
                        // Page 0 from its first texel, or page 15 of the lower half up to column 1023.
                        const uint32_t page = (lastPage ? 15u | 16u : 0u) | (2u << 7);
                        const int uLeft = lastPage ? 64 - shift % 4 - (width + extra) : shift;
                        const int uRight = uLeft + width + extra, v = lastPage ? 252 : 0;
                        const int x0 = right ? 1023 - width - shift : shift, x1 = x0 + width;
                        const int y0 = 100 + shift, y1 = y0 + 3;
                        packets.push_back(quadPacket(x0, y0, x1, y1, uLeft, v, uRight, v + 3, 0, page));
                    }
    expectSameAsScalar(GetParam(), 0x10E6u, packets);
}

// Rectangle fills of widths on both sides of each 16-pixel step, from every
// pixel position within a 32-byte block, and fills whose rows run on past
// column 1023 or are at least a row wide, up to the end of the storage.
TEST_P(RasterPathsTest, RectangleFillsWriteWhatTheScalarPathWrites) {
    const auto fill = [](uint32_t color, int x, int y, int w, int h) {
        return std::vector<uint32_t>{0x02000000u | color, vertexWord(x, y), vertexWord(w, h)};
    };
    std::vector<std::vector<uint32_t>> packets;
    uint32_t color = 0x123456u;
    for (int width : {1, 15, 16, 17, 31, 32, 33, 47, 320})
        for (int shift = 0; shift < 16; ++shift) {
            color = color * 1664525u + 1013904223u;
            packets.push_back(fill(color & 0xFFFFFFu, 41 * shift, 3 * shift, width, 3));
        }
    packets.push_back(fill(0xF80000u, 1010, 200, 40, 4));    // rows run on into the next rows
    packets.push_back(fill(0x00F800u, 3, 300, 1024, 5));     // one run from the first row to the last
    packets.push_back(fill(0x0000F8u, 1022, 509, 0xFFFF, 0xFFFF));  // up to the end of the storage
    packets.push_back(fill(0x808080u, 1021, 507, 1500, 2));
    expectSameAsScalar(GetParam(), 0xF111u, packets);
}

// Every edge of up to 16 points along each axis (and some long ones), in every
// direction, walked with colours and with texture coordinates after each of a
// few edges that leave ends (and attributes) on its rows, from points well
// inside the area and beside its left and top edges: the whole span buffer
// must match the reference walk's. The buffer starts from the same garbage on
// both paths, so a stray or missing attribute write shows too.
TEST_P(RasterPathsTest, AttributeWalkersRecordWhatTheReferenceWalkRecords) {
    const RasterPath path = GetParam();
    struct Segment {
        int x0, y0, x1, y1;
    };
    const Segment before[] = {{0, 0, 0, 0}, {0, 0, 7, -3}, {-5, 9, 4, -9}, {-16, 2, 16, -2}};
    // Starts well inside, beside the area's left and top edges, and (with the
    // area covering video memory) beside its first and last rows and columns,
    // where the vector walks' blocks of rows meet the ends of the buffer.
    struct Start {
        int x, y;
        bool wholeArea;
    };
    const Start starts[] = {{500, 200, false}, {103, 54, false}, {1010, 507, true}, {12, 4, true}};
    auto walk = [&](RasterPath on, const Segment& prior, const Start& start, int dx, int dy, bool uv) {
        EXPECT_TRUE(setRasterPath(on));
        const int sx0 = start.x, sy0 = start.y;
        drawAreaLeft = start.wholeArea ? 0 : 100;
        drawAreaTop = start.wholeArea ? 0 : 50;
        drawAreaRight = start.wholeArea ? kVramWidth - 1 : 900;
        drawAreaBottom = start.wholeArea ? kVramHeight - 1 : 450;
        std::memset(&spanBuffer, 0x5A, sizeof spanBuffer);
        spanTouchedTop = 0;
        spanTouchedBottom = kVramHeight - 1;
        resetSpans();
        const auto edge = [&](int xa, int ya, int xb, int yb, uint32_t salt) {
            const auto x16 = [](int v) { return static_cast<int16_t>(v); };
            if (uv)
                walkEdgeUV(x16(xa), x16(ya), x16(xb), x16(yb), x16(17 + salt % 200), x16(230 - salt % 90),
                           x16(salt % 256), x16(3 + salt % 128));
            else
                walkEdgeColor(x16(xa), x16(ya), x16(xb), x16(yb), 0x10F0E0u ^ salt * 0x9E3779B9u,
                              0xE0103Fu + salt * 0x85EBCA6Bu);
        };
        if (prior.x0 != prior.x1 || prior.y0 != prior.y1)
            edge(sx0 + prior.x0, sy0 + prior.y0, sx0 + prior.x1, sy0 + prior.y1, 77);
        edge(sx0, sy0, sx0 + dx, sy0 + dy, static_cast<uint32_t>(dx * 131 + dy * 7 + 1000));
        std::vector<unsigned char> bytes(sizeof spanBuffer);
        std::memcpy(bytes.data(), &spanBuffer, sizeof spanBuffer);
        return bytes;
    };
    // Every offset up to 16, and a few long ones whose runs and first rows
    // take the larger quotients.
    std::vector<int> offsets;
    for (int d = -16; d <= 16; ++d) offsets.push_back(d);
    for (int d : {23, 64, 101, 255, 300, 399}) {
        offsets.push_back(d);
        offsets.push_back(-d);
    }
    int wrong = 0;
    for (const Segment& prior : before)
        for (const auto& start : starts)
            for (int dx : offsets)
                for (int dy : offsets)
                    for (bool uv : {false, true}) {
                        if (walk(RasterPath::Scalar, prior, start, dx, dy, uv) == walk(path, prior, start, dx, dy, uv))
                            continue;
                        if (++wrong <= 5)
                            ADD_FAILURE() << (uv ? "walkEdgeUV" : "walkEdgeColor") << " from (" << start.x << ", "
                                          << start.y << ") by (" << dx << ", " << dy << ") after (" << prior.x0
                                          << ", " << prior.y0 << ")-(" << prior.x1 << ", " << prior.y1 << ")";
                    }
    EXPECT_EQ(wrong, 0);
}

// The one-pass walk of a polygon inside the area against the reference's
// walk of its edges one by one: the whole span buffer, from the same garbage,
// and the range of rows a later reset empties. The one-pass walk leaves the
// last row (spanBottom) empty with its garbage attributes, since the textured
// fillers draw only the rows above it.
TEST_P(RasterPathsTest, InsidePolygonWalkRecordsWhatItsEdgeWalksRecord) {
    Stream s(0x1D5Eu);
    int taken = 0;
    const auto snapshot = [] {
        std::vector<unsigned char> bytes(sizeof spanBuffer + 2 * sizeof(int16_t));
        std::memcpy(bytes.data(), &spanBuffer, sizeof spanBuffer);
        std::memcpy(bytes.data() + sizeof spanBuffer, &spanTouchedTop, sizeof(int16_t));
        std::memcpy(bytes.data() + sizeof spanBuffer + sizeof(int16_t), &spanTouchedBottom, sizeof(int16_t));
        return bytes;
    };
    for (int polygon = 0; polygon < 4000; ++polygon) {
        const int n = s.chance(50) ? 3 : 4;
        int xs[4], ys[4];
        s.smallCorners(s.range(2, 1021), s.range(2, 509), n, xs, ys);
        int16_t x16[4], y16[4], u16[4], v16[4];
        for (int i = 0; i < n; ++i) {
            x16[i] = static_cast<int16_t>(xs[i]);
            y16[i] = static_cast<int16_t>(ys[i]);
            u16[i] = static_cast<int16_t>(s.range(0, 255));
            v16[i] = static_cast<int16_t>(s.range(0, 255));
        }
        // Areas as the environment packets give them: columns 0-1023, rows 0-511.
        drawAreaLeft = s.chance(50) ? 0 : std::clamp(*std::min_element(xs, xs + n) - s.range(0, 1), 0, 1023);
        drawAreaTop = s.chance(50) ? 0 : std::clamp(*std::min_element(ys, ys + n) - s.range(0, 2), 0, 511);
        drawAreaRight = s.chance(50) ? 1023 : std::clamp(*std::max_element(xs, xs + n) + s.range(0, 1), 0, 1023);
        drawAreaBottom = s.chance(50) ? 511 : std::clamp(*std::max_element(ys, ys + n) + s.range(0, 2), 0, 511);
        const auto garbage = [] {
            std::memset(&spanBuffer, 0x5A, sizeof spanBuffer);
            spanTouchedTop = 0;
            spanTouchedBottom = kVramHeight - 1;
            resetSpans();
        };
        ASSERT_TRUE(setRasterPath(RasterPath::Scalar));
        garbage();
        for (int i = 0; i < n; ++i) {
            const int j = (i + 1) % n;
            walkEdgeUV(x16[i], y16[i], x16[j], y16[j], u16[i], v16[i], u16[j], v16[j]);
        }
        if (spanBuffer.spanTop <= spanBuffer.spanBottom) {
            const int last = spanBuffer.spanBottom;
            spanBuffer.spanLeft[last] = kSpanLeftEmpty;
            spanBuffer.spanRight[last] = kSpanRightEmpty;
            for (int32_t* field : {spanBuffer.spanLeftU, spanBuffer.spanLeftV, spanBuffer.spanRightU, spanBuffer.spanRightV})
                std::memset(field + last, 0x5A, sizeof(int32_t));
        }
        const std::vector<unsigned char> want = snapshot();
        ASSERT_TRUE(setRasterPath(GetParam()));
        garbage();
        const bool walked = n == 3 ? walkInsideUV(reinterpret_cast<const int16_t(&)[3]>(x16),
                                                  reinterpret_cast<const int16_t(&)[3]>(y16),
                                                  reinterpret_cast<const int16_t(&)[3]>(u16),
                                                  reinterpret_cast<const int16_t(&)[3]>(v16))
                                   : walkInsideUV(x16, y16, u16, v16);
        if (!walked) continue;
        ++taken;
        ASSERT_TRUE(snapshot() == want) << "polygon " << polygon << " of " << n << " corners, first (" << xs[0]
                                        << ", " << ys[0] << ") area (" << drawAreaLeft << ", " << drawAreaTop
                                        << ")-(" << drawAreaRight << ", " << drawAreaBottom << ")";
    }
    // The Avx2 path takes the one-pass walk for most of them; the others never do.
    if (GetParam() == RasterPath::Avx2)
        EXPECT_GT(taken, 1000);
    else
        EXPECT_EQ(taken, 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, RasterPathsTest, ::testing::Values(RasterPath::Portable, RasterPath::Avx2),
                         rasterPathName);

}  // namespace
}  // namespace orvex::test
