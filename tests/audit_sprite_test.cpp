// Sprites, lines, presentation and snapshots against slow, literal models.
//
// Each model below is written straight from the behaviour it checks, one pixel
// (or one byte) at a time, with none of the shortcuts the library takes. Seeded
// random streams drive the library through its ports and the model on a copy
// of video memory side by side, and compare the whole storage (or the whole
// shown surface, or the whole file) after every primitive. The table cases
// beside them pin the edges one at a time.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "display/converters.h"
#include "display/device.h"
#include "display/snapshot.h"
#include "gpu/commands.h"
#include "gpu/state.h"
#include "host/plugin_api.h"
#include "platform/headless/headless_display.h"
#include "raster/lines.h"
#include "tests/support/gpu_test.h"

namespace orvex::test {
namespace {

using Vram = std::vector<uint16_t>;

// ---------------------------------------------------------------------------
// Sprite model

// The texel of texel column s in video-memory row t; colour 0 where the
// addressed element or byte lies outside the storage.
uint16_t modelTexel(const Vram& mem, int64_t s, int64_t t, int64_t clutX, int64_t clutY) {
    // Bounds are checked in bytes for the indexed modes and in pixels for the direct one. The
    // function reads the memory as it is at the time of the call, so earlier writes of the same
    // sprite are seen.
    const int64_t storageBytes = static_cast<int64_t>(kVramStoragePixels) * 2;
    auto byteAt = [&](int64_t offset) -> int {
        if (offset < 0 || offset >= storageBytes) return -1;
        const uint16_t p = mem[static_cast<size_t>(offset / 2)];
        // An even byte address is the low half of the pixel, an odd one the high half.
        return offset % 2 == 0 ? (p & 0xFF) : (p >> 8);
    };
    // The palette entry is addressed from the start of memory, so the column sum may run into the
    // next row.
    auto palette = [&](int64_t index) -> uint16_t {
        return mem[static_cast<size_t>(clutY * 1024 + clutX + index)];
    };
    switch (texColorMode) {
        case 0: {
            // The row has 2048 bytes and a page column counts two. Halving s finds the byte; its
            // parity then selects the nibble, low for even columns.
            const int b = byteAt(t * 2048 + texPageX * 2 + s / 2);
            if (b < 0) return 0;
            return palette(s % 2 == 0 ? (b & 0xF) : (b >> 4));
        }
        case 1: {
            const int b = byteAt(t * 2048 + texPageX * 2 + s);
            if (b < 0) return 0;
            return palette(b);
        }
        case 2: {
            // Direct colour needs no palette: the texel is the pixel s columns on from the page's
            // left edge.
            const int64_t e = t * 1024 + texPageX + s;
            if (e < 0 || e >= kVramStoragePixels) return 0;
            return mem[static_cast<size_t>(e)];
        }
        default:
            return 0;
    }
}

// Free sprites carry their size in a fourth word; the other two have fixed sizes and three-word
// packets.
enum class SpriteKind { Free, Eight, Sixteen };

// Reads the drawing area, offset and texture page from the library's own state, so the environment
// packets must have gone through the port before this is called. The only thing it writes is the
// memory passed in.
void modelSprite(Vram& mem, const uint32_t* p, SpriteKind kind) {
    const uint32_t pos = p[1];
    const uint32_t tex = p[2];
    int32_t x, y, w, h;
    if (kind == SpriteKind::Free) {
        x = static_cast<int16_t>(pos & 0xFFFF);  // signed
        y = static_cast<int32_t>(pos >> 16);     // unsigned
        // Size fields are cut to 10 and 9 bits, so a width of 1024 becomes 0 and draws nothing.
        w = static_cast<int32_t>(p[3] & 0x3FF);
        h = static_cast<int32_t>((p[3] >> 16) & 0x1FF);
    } else {
        x = static_cast<int32_t>(pos & 0xFFFF);
        y = static_cast<int32_t>(pos >> 16);
        w = h = kind == SpriteKind::Eight ? 8 : 16;
    }
    int32_t firstColumn = static_cast<int32_t>(tex & 0xFF);
    // The texture row is an absolute row of video memory from here on, with the page's row already
    // included.
    int32_t firstRow = texPageY + static_cast<int32_t>((tex >> 8) & 0xFF);
    const int32_t clutX = static_cast<int32_t>((tex >> 12) & 0x3F0);
    const int32_t clutY = static_cast<int32_t>((tex >> 22) & 0x1FF);
    // Added in 32 bits without wrapping at 16, so a fixed-size sprite whose position reads 0xFFFC
    // moves further out instead of returning to the left edge.
    x += drawOffsetX;
    y += drawOffsetY;

    // Only free sprites wrap around video memory. A row of 65542 is brought down in steps of 512
    // to 6.
    if (kind == SpriteKind::Free) {
        while (x > 1023) x -= 1024;
        while (y > 511) y -= 512;
        // A sprite right of the area may still show its tail at the left. With right 639, x 1000
        // and w 100, the end 1100 passes 1023, so x becomes -24 and the left clipping below keeps
        // 76 columns. Without the overlap it is dropped.
        if (x > drawAreaRight) {
            if (x + w > 1023)
                x -= 1024;
            else
                return;
        }
        // The same for rows: a sprite below the area moves up by 512 when it crosses row 511.
        if (y > drawAreaBottom) {
            if (y + h > 511)
                y -= 512;
            else
                return;
        }
    }
    // Rows cut off at the top also advance the texture row, otherwise the picture would slide down
    // instead of being clipped. A sprite ending exactly at the edge passes the test with a height
    // of 0 and draws nothing.
    if (y < drawAreaTop) {
        if (y + h < drawAreaTop) return;
        const int32_t d = drawAreaTop - y;
        h -= d;
        firstRow += d;
        y = drawAreaTop;
    }
    // Left clipping skips the same number of texel columns. The first column can then exceed 255
    // and isn't reduced, so the texels come from beyond the page.
    if (x < drawAreaLeft) {
        if (x + w < drawAreaLeft) return;
        const int32_t d = drawAreaLeft - x;
        w -= d;
        firstColumn += d;
        x = drawAreaLeft;
    }
    // Free sprites have settled this case in the wrap above, by moving or returning.
    if (kind != SpriteKind::Free && (y > drawAreaBottom || x > drawAreaRight)) return;
    // The last row drawn is at most two above the bottom value: with bottom 239, y 232 and h 8 the
    // height becomes 6, covering rows 232 to 237. A negative result just skips the loop. Columns
    // follow the same rule.
    if (y + h >= drawAreaBottom) h = drawAreaBottom - y - 1;
    if (x + w >= drawAreaRight) w = drawAreaRight - x - 1;
    if (texColorMode == 3) return;
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c) {
            // Order matters when a sprite covers its own texels or palette: row by row, left to
            // right, each pixel is written before the next texel is read.
            const uint16_t color = modelTexel(mem, firstColumn + c, firstRow + r, clutX, clutY);
            if (color != 0) mem.at(static_cast<size_t>((y + r) * 1024 + x + c)) = color;
        }
}

// ---------------------------------------------------------------------------
// Line model

void modelLine(Vram& mem, int16_t x0, int16_t y0, int16_t x1, int16_t y1) {
    // The distance is taken in 32 bits and then cut to 16, so 65535 becomes -1. The values below
    // are narrowed in the same way after each step.
    const int16_t dx = static_cast<int16_t>(std::abs(static_cast<int32_t>(x1) - x0));
    const int16_t dy = static_cast<int16_t>(std::abs(static_cast<int32_t>(y1) - y0));
    const int16_t sx = x0 > x1 ? -1 : 1;
    const int16_t sy = y0 > y1 ? -1 : 1;
    const bool xMajor = dx >= dy;
    const int16_t count = xMajor ? dx : dy;
    // Doubling passes the 16-bit range once a distance exceeds 16383: 2 * 20000 is stored as
    // -25536. The narrowing has to stay on each of these values to follow such lines.
    int16_t err = xMajor ? static_cast<int16_t>(2 * dy - dx) : static_cast<int16_t>(2 * dx - dy);
    const int16_t small = xMajor ? static_cast<int16_t>(2 * dy) : static_cast<int16_t>(2 * dx);
    const int16_t both = xMajor ? static_cast<int16_t>(2 * (dy - dx)) : static_cast<int16_t>(2 * (dx - dy));
    // Lines of length 0, and distances that narrowing made negative, draw nothing.
    if (count <= 0) return;
    int16_t x = x0, y = y0;
    // The end point isn't drawn: a line from (5,5) to (8,5) sets columns 5, 6 and 7.
    for (int16_t i = 0; i < count; ++i) {
        // Strict on four sides, so the outermost rows and columns of the area stay free of line
        // pixels. The colour is white whatever the packet's colour bits say.
        if (drawAreaLeft < x && x < drawAreaRight && drawAreaTop < y && y < drawAreaBottom)
            mem.at(static_cast<size_t>(y * 1024 + x)) = 0xFFFF;
        // A negative error steps along the longer axis alone, otherwise both axes step. The
        // position wraps at 16 bits, so a line can leave one end of the range and come back at the
        // other.
        if (err < 0) {
            err = static_cast<int16_t>(err + small);
            if (xMajor)
                x = static_cast<int16_t>(x + sx);
            else
                y = static_cast<int16_t>(y + sy);
        } else {
            err = static_cast<int16_t>(err + both);
            x = static_cast<int16_t>(x + sx);
            y = static_cast<int16_t>(y + sy);
        }
    }
}

// ---------------------------------------------------------------------------
// Random streams

struct Stream {
    // Values are derived from the raw engine output, which the standard fixes, and not through
    // library distributions, so a seed gives the same cases with any standard library.
    explicit Stream(uint64_t seed) : rng(seed) {}
    std::mt19937_64 rng;
    uint32_t bits() { return static_cast<uint32_t>(rng()); }
    // n must be positive, as it is the divisor; the result lies in 0 to n - 1.
    int32_t below(int32_t n) { return static_cast<int32_t>(rng() % static_cast<uint64_t>(n)); }
    bool chance(int percent) { return below(100) < percent; }

    // A 16-bit coordinate that, once the offset is added, lands anywhere, in or
    // near the span lo-hi, on its edges, just below 0 or around the far edge of
    // video memory (limit).
    uint32_t coordinate(int32_t lo, int32_t hi, int32_t offset, int32_t limit) {
        int32_t v;
        switch (below(8)) {
            case 0: return bits() & 0xFFFF;
            case 1: v = -below(1100); break;
            case 2: v = limit - 64 + below(128); break;
            case 3: v = (below(2) ? lo : hi) - 20 + below(41); break;
            default: {
                // Random areas may be inverted, so the two bounds are sorted first. Otherwise the
                // argument of below() could become zero or negative.
                const int32_t a = lo < hi ? lo : hi, b = lo < hi ? hi : lo;
                v = a - 40 + below(b - a + 81);
                break;
            }
        }
        // The offset is taken away here because the drawing command adds it again. The mask stores
        // a negative value as its 16-bit pattern.
        return static_cast<uint32_t>(v - offset) & 0xFFFF;
    }
    // Fixed-size sprites read both halves unsigned: a value meant as negative
    // lands far outside, so for them such values are mostly redrawn.
    uint32_t position(bool unsignedHalves = false) {
        uint32_t x = coordinate(drawAreaLeft, drawAreaRight, drawOffsetX, 1024);
        uint32_t y = coordinate(drawAreaTop, drawAreaBottom, drawOffsetY, 512);
        if (unsignedHalves && chance(75)) {
            // Replaces the value with one from 16 before to 31 past the area's start. Near column
            // 0 the result can still be negative and then wraps to a large number again.
            if (x >= 0x8000) x = static_cast<uint32_t>(std::max(0, drawAreaLeft - drawOffsetX) + below(48) - 16) & 0xFFFF;
            if (y >= 0x8000) y = static_cast<uint32_t>(std::max(0, drawAreaTop - drawOffsetY) + below(48) - 16) & 0xFFFF;
        }
        return x | (y << 16);
    }
};

void fillRandom(Stream& s) {
    for (int i = 0; i < kVramStoragePixels; ++i) {
        const uint32_t b = s.bits();
        // A quarter of the pixels become zero, so transparent texels are common. The test uses
        // bits 8 and 9, the colour the upper half.
        vram[i] = (b & 0x300) == 0 ? 0 : static_cast<uint16_t>(b >> 16);
    }
}

void randomEnvironment(Stream& s) {
    uint32_t left, top, right, bottom;
    // Seven in ten areas have their bounds in order; the others take four independent values and
    // may be inverted.
    if (s.chance(70)) {
        left = static_cast<uint32_t>(s.below(1024));
        right = left + static_cast<uint32_t>(s.below(1024 - static_cast<int32_t>(left)));
        top = static_cast<uint32_t>(s.below(512));
        bottom = top + static_cast<uint32_t>(s.below(512 - static_cast<int32_t>(top)));
    } else {
        left = s.bits() & 0x3FF;
        right = s.bits() & 0x3FF;
        top = s.bits() & 0x1FF;
        bottom = s.bits() & 0x1FF;
    }
    // The mask keeps ten bits of x and nine of y and clears bit 10 between them.
    const uint32_t offset = s.chance(50) ? 0 : (s.bits() & 0x000FFBFF);
    // Pages at rows 512 and 768 and colour mode 3 draw (almost) nothing: keep them rarer.
    uint32_t page = s.bits() & 0xFFFFFF;
    // Clearing bit 11 keeps the page out of rows 512 and up.
    if (s.chance(80)) page &= ~0x800u;
    // With both mode bits set, dropping bit 8 turns mode 3 into mode 1.
    if ((page & 0x180) == 0x180 && s.chance(70)) page &= ~0x100u;
    // The settings go in through the data port, and the models then read the library's decoded
    // registers. Each packet has to be modelled after this call, not before.
    writeData({0xE3000000u | left | (top << 10), 0xE4000000u | right | (bottom << 10), 0xE5000000u | offset,
               0xE1000000u | page});
}

std::string describe(const std::vector<uint32_t>& packet) {
    std::ostringstream out;
    // Prints the registers as they stand at the time of the call, so it must run before the next
    // environment is sent.
    out << std::hex << "area " << std::dec << drawAreaLeft << "," << drawAreaTop << "-" << drawAreaRight << ","
        << drawAreaBottom << " offset " << drawOffsetX << "," << drawOffsetY << " page " << texPageX << ","
        << texPageY << " mode " << texColorMode << " packet" << std::hex;
    for (uint32_t w : packet) out << " " << w;
    return out.str();
}

// Index of the first pixel where the two differ, or -1.
long firstDifference(const Vram& model, long from = 0, long to = kVramStoragePixels) {
    // Compares the range in one go first and searches pixel by pixel only after a mismatch. The
    // end index is exclusive.
    if (std::memcmp(model.data() + from, vram + from, sizeof(uint16_t) * static_cast<size_t>(to - from)) == 0)
        return -1;
    for (long i = from; i < to; ++i)
        if (model[static_cast<size_t>(i)] != vram[i]) return i;
    return -1;
}

// Primitives write only inside the drawing area: after each one the rows of
// the area are compared, and the whole storage every 64th time.
long differenceAfter(const Vram& model, int i) {
    // A stray write outside the area's rows is caught by this full comparison, so it may be
    // reported up to 63 cases after the primitive that caused it.
    if (i % 64 == 63) return firstDifference(model);
    // An inverted area would give a negative range, so the two rows are put in order. The + 1
    // below makes the bottom row part of the range.
    const long top = drawAreaTop < drawAreaBottom ? drawAreaTop : drawAreaBottom;
    const long bottom = drawAreaTop < drawAreaBottom ? drawAreaBottom : drawAreaTop;
    return firstDifference(model, top * kVramWidth, (bottom + 1) * kVramWidth);
}

class RasterAuditTest : public RasterPathTest {};
INSTANTIATE_RASTER_PATHS(RasterAuditTest);

TEST_P(RasterAuditTest, RandomSpritesMatchTheModel) {
    Stream s(0x5e17e5u);
    fillRandom(s);
    Vram model(vram, vram + kVramStoragePixels);
    int failures = 0;
    for (int i = 0; i < 8000 && failures < 5; ++i) {
        // Fresh memory replaces what earlier sprites have drawn. The model is copied again at the
        // same point, since it would otherwise differ nearly everywhere.
        if (i % 400 == 0) {
            fillRandom(s);
            model.assign(vram, vram + kVramStoragePixels);
        }
        randomEnvironment(s);
        const int which = s.below(3);
        std::vector<uint32_t> packet;
        // The fixed sizes read both halves as unsigned, so for them most negative positions are
        // exchanged for ones near the area.
        const uint32_t position = s.position(which != 0);
        const uint32_t texture = s.bits();
        if (which == 0) {
            uint32_t size;
            switch (s.below(4)) {
                case 0: size = s.bits(); break;
                // Widths and heights up to 299 often cross the area's edges. The default below
                // stays under 40, and the first case uses raw bits to exercise the field masks.
                case 1: size = static_cast<uint32_t>(s.below(300)) | (static_cast<uint32_t>(s.below(300)) << 16); break;
                default: size = static_cast<uint32_t>(s.below(40)) | (static_cast<uint32_t>(s.below(40)) << 16); break;
            }
            // The random low 26 bits vary the colour and the two lowest command bits, none of
            // which the model looks at.
            packet = {0x64000000u | (s.bits() & 0x03FFFFFF), position, texture, size};
            modelSprite(model, packet.data(), SpriteKind::Free);
        } else {
            const uint32_t command = which == 1 ? 0x74000000u : 0x7C000000u;
            packet = {command | (s.bits() & 0x03FFFFFF), position, texture};
            modelSprite(model, packet.data(), which == 1 ? SpriteKind::Eight : SpriteKind::Sixteen);
        }
        writeData(packet);
        const long at = differenceAfter(model, i);
        if (at >= 0) {
            ++failures;
            ADD_FAILURE() << "case " << i << ": " << describe(packet) << std::dec << " first difference at ("
                          << at % 1024 << ", " << at / 1024 << "): got " << vram[at] << " want "
                          << model[static_cast<size_t>(at)];
            // After a failure the model adopts the library's memory, so one wrong sprite doesn't
            // make the later cases fail as well. The loop ends after five failures.
            model.assign(vram, vram + kVramStoragePixels);
        }
    }
}

// Sprites laid over their own texture page: the texels read later in a row
// or a sprite are the ones written earlier.
TEST_P(RasterAuditTest, RandomSpritesOverTheirOwnTexelsMatchTheModel) {
    Stream s(0x0bad5eedu);
    fillRandom(s);
    Vram model(vram, vram + kVramStoragePixels);
    int failures = 0;
    for (int i = 0; i < 3000 && failures < 5; ++i) {
        // The full 1024 by 512 area and no offset, so that the overlap isn't clipped away.
        writeData({0xE3000000u, 0xE4000000u | 1023u | (511u << 10), 0xE5000000u});
        const uint32_t pageColumn = static_cast<uint32_t>(s.below(16));
        const uint32_t mode = static_cast<uint32_t>(s.below(3));
        writeData({0xE1000000u | pageColumn | (mode << 7)});
        // Destination within a few texels of the source, on the page's first rows.
        const int32_t u = s.below(256), v = s.below(64);
        // One pixel of video memory holds four 4-bit texels, two 8-bit texels or one direct texel.
        // With u 100 in 4-bit mode the source lies 25 pixels into the page.
        const int32_t texelsPerPixel = mode == 0 ? 4 : (mode == 1 ? 2 : 1);
        // Puts the sprite from 12 columns before to 11 after its first source pixel, so writes
        // meet texels that are still to be read.
        const int32_t x = texPageX + u / texelsPerPixel + s.below(24) - 12;
        const int32_t y = v + s.below(6) - 3;
        // Half of the time the palette lies under the destination itself, its column rounded down
        // to a multiple of 16, so drawing changes entries that later texels look up.
        const uint32_t clut = s.chance(50) ? static_cast<uint32_t>(s.bits() & 0x7FFF)
                                           : static_cast<uint32_t>(((x / 16) & 0x3F) | ((y & 0x1FF) << 6));
        const uint32_t texture = static_cast<uint32_t>(u) | (static_cast<uint32_t>(v) << 8) | (clut << 16);
        // A row just above 0 is stored as a large unsigned value. For a free sprite -3 becomes
        // 0xFFFD and wraps to row 509; a fixed-size one falls outside the area.
        const uint32_t position = (static_cast<uint32_t>(x) & 0xFFFF) | ((static_cast<uint32_t>(y) & 0xFFFF) << 16);
        std::vector<uint32_t> packet;
        switch (s.below(3)) {
            case 0: {
                const uint32_t size = static_cast<uint32_t>(1 + s.below(64)) | (static_cast<uint32_t>(1 + s.below(20)) << 16);
                packet = {0x64000000u, position, texture, size};
                modelSprite(model, packet.data(), SpriteKind::Free);
                break;
            }
            case 1:
                packet = {0x74000000u, position, texture};
                modelSprite(model, packet.data(), SpriteKind::Eight);
                break;
            default:
                packet = {0x7C000000u, position, texture};
                modelSprite(model, packet.data(), SpriteKind::Sixteen);
                break;
        }
        writeData(packet);
        const long at = differenceAfter(model, i);
        if (at >= 0) {
            ++failures;
            ADD_FAILURE() << "case " << i << ": " << describe(packet) << std::dec << " first difference at ("
                          << at % 1024 << ", " << at / 1024 << ")";
            model.assign(vram, vram + kVramStoragePixels);
        }
    }
}

TEST_P(RasterAuditTest, RandomLinesMatchTheModel) {
    Stream s(0x11e5u);
    std::memset(vram, 0, sizeof(uint16_t) * kVramStoragePixels);
    Vram model(vram, vram + kVramStoragePixels);
    int failures = 0;
    for (int i = 0; i < 8000 && failures < 5; ++i) {
        // Lines are drawn in white alone, so memory is cleared at intervals. On pixels that are
        // already white a missing write would go unnoticed.
        if (i % 500 == 0) {
            std::memset(vram, 0, sizeof(uint16_t) * kVramStoragePixels);
            model.assign(vram, vram + kVramStoragePixels);
        }
        randomEnvironment(s);
        uint32_t v0, v1;
        // One line in five uses raw words, giving ends anywhere in the 16-bit range and distances
        // that wrap.
        if (s.chance(80)) {
            v0 = s.position();
            v1 = s.position();
        } else {
            v0 = s.bits();
            v1 = s.bits();
        }
        const std::vector<uint32_t> packet{0x40000000u | (s.bits() & 0x03FFFFFF), v0, v1};
        // Line ends are narrowed to 16 bits after the offset is added, whereas sprite positions
        // keep the 32-bit sum.
        modelLine(model, static_cast<int16_t>(low16(v0) + drawOffsetX), static_cast<int16_t>(high16(v0) + drawOffsetY),
                  static_cast<int16_t>(low16(v1) + drawOffsetX), static_cast<int16_t>(high16(v1) + drawOffsetY));
        writeData(packet);
        const long at = differenceAfter(model, i);
        if (at >= 0) {
            ++failures;
            ADD_FAILURE() << "case " << i << ": " << describe(packet) << std::dec << " first difference at ("
                          << at % 1024 << ", " << at / 1024 << ")";
            model.assign(vram, vram + kVramStoragePixels);
        }
    }
}

// Texel addresses are linear: a texel column past column 1023, also one that
// left clipping has moved there, is read from the start of the next row, and
// so is a palette entry past column 1023.
TEST_P(RasterAuditTest, TexelsAndPaletteEntriesPastColumn1023ComeFromTheNextRow) {
    struct Case {
        const char* what;
        uint32_t mode;
        int32_t x, u, w;       // sprite column, texel u, width (one row at row 300)
        int32_t firstElement;  // element of the first texel (direct) or byte of its index
    };
    // Page column 15 (x 960), page row 0, texel row v = 40.
    const int32_t row = 40;
    // In the first case column 960 + 100 = 1060 is column 36 of row 41. In the second, clipping
    // 600 columns moves the first texel to u 610, and 960 + 610 = 1570 is column 546 of that row.
    const Case cases[] = {
        {"direct, u 100", 2, 0, 100, 8, row * 1024 + 960 + 100},
        {"direct, left clip of 600", 2, -600, 10, 700, row * 1024 + 960 + 610},
        {"8-bit, u 200", 1, 0, 200, 8, row * 2048 + 1920 + 200},
        {"4-bit, left clip of 600", 0, -600, 9, 700, row * 2048 + 1920 + (9 + 600) / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetState();
        Stream s(0xc0de);
        fillRandom(s);
        // Expected values come from a copy made before drawing, which also holds the destination
        // pixels that transparent texels leave alone.
        Vram before(vram, vram + kVramStoragePixels);
        writeData({0xE3000000u, 0xE4000000u | 1023u | (511u << 10), 0xE5000000u, 0xE1000000u | 15u | (c.mode << 7)});
        const uint32_t texture = static_cast<uint32_t>(c.u) | (static_cast<uint32_t>(row) << 8);  // palette at (0, 0)
        writeData({0x64000000u, (static_cast<uint32_t>(c.x) & 0xFFFF) | (300u << 16), texture,
                   static_cast<uint32_t>(c.w) | (1u << 16)});
        // Byte access to the copy matches the model's low byte first on a little-endian machine.
        const auto* bytes = reinterpret_cast<const uint8_t*>(before.data());
        for (int32_t k = 0; k < 8; ++k) {
            // A clipped sprite begins at the area's left edge, column 0. Its first eight visible
            // pixels are checked.
            const int32_t column = (c.x < 0 ? 0 : c.x) + k;
            uint16_t texel;
            if (c.mode == 2) {
                // firstElement counts pixels in the direct mode; in the indexed modes it counts
                // bytes.
                texel = before[static_cast<size_t>(c.firstElement + k)];
            } else if (c.mode == 1) {
                // The palette starts at element 0, so the index byte is itself the position of the
                // colour.
                texel = before[bytes[c.firstElement + k]];
            } else {
                // The first texel column, 609, is odd: the high nibble first.
                const int32_t nibble = 1 + k;  // counted from the low nibble of byte firstElement
                // For k 0 the nibble number is 1, the high half of the first byte; for k 1 it is
                // 2, the low half of the following byte.
                texel = before[(bytes[c.firstElement + nibble / 2] >> (4 * (nibble % 2))) & 0xF];
            }
            // A zero texel is transparent, so the pixel from before is expected there.
            const uint16_t want = texel != 0 ? texel : before[static_cast<size_t>(300 * 1024 + column)];
            EXPECT_EQ(vram[300 * 1024 + column], want) << "column " << column;
        }
    }

    // Palette at column 1008 of row 5: index 200 is entry 184 of row 6.
    resetState();
    writeData({0xE3000000u, 0xE4000000u | 1023u | (511u << 10), 0xE5000000u, 0xE1000000u | (1u << 7)});
    vram[0] = 200;  // texel (0, 0) of page 0: index byte 200
    vram[6 * 1024 + 184] = 0x1234;
    vram[5 * 1024 + 1208 - 1024] = 0x7777;  // what a row-local reading would take
    // The upper half selects palette column 63 * 16 = 1008 and row 5. Index 200 then gives 1208,
    // which is column 184 of row 6.
    writeData({0x74000000u, 10u | (20u << 16), (63u | (5u << 6)) << 16});
    EXPECT_EQ(vram[20 * 1024 + 10], 0x1234);
}

// The offset is added to the position in 32 bits: an unsigned 0xFFFC plus 10
// is 65542, not 6. The free-size sprite's x is signed (-4 + 10 = 6) and its y
// comes back to 6 through the wrap at 512; the fixed sizes land far outside.
TEST_P(RasterAuditTest, OffsetIsAddedToSpritePositionsIn32Bits) {
    struct Case {
        uint32_t command;
        bool drawn;
    };
    const Case cases[] = {{0x64000000u, true}, {0x74000000u, false}, {0x7C000000u, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command >> 24);
        resetState();
        for (int i = 0; i < 256; ++i) vram[200 * 1024 + i] = static_cast<uint16_t>(0x100 + i);  // page row 200
        writeData({0xE3000000u, 0xE4000000u | 1023u | (511u << 10), 0xE5000000u | 10u | (10u << 11),
                   0xE1000000u | (2u << 7)});
        std::vector<uint32_t> packet{c.command, 0xFFFCFFFCu, 200u << 8};
        // The size word belongs to the free sprite alone. After a fixed-size command it would be
        // taken as the start of another packet.
        if (c.command == 0x64000000u) packet.push_back(8u | (8u << 16));
        // The hash shows that nothing was drawn, without having to say where a misplaced sprite
        // might land.
        const uint64_t before = vramHash();
        writeData(packet);
        if (!c.drawn) {
            EXPECT_EQ(vramHash(), before);
            continue;
        }
        for (int r = 0; r < 8; ++r)
            for (int k = 0; k < 8; ++k)
                EXPECT_EQ(vram[(6 + r) * 1024 + 6 + k], r == 0 ? 0x100 + k : 0) << r << "," << k;
    }
}

// Lines whose extents pass 16383, where the working values wrap.
TEST_P(RasterAuditTest, WrappingLinesMatchTheModel) {
    // The area is set directly because plotLine() is called without a packet.
    drawAreaRight = 1023;
    drawAreaBottom = 511;
    Stream s(0x77u);
    std::memset(vram, 0, sizeof(uint16_t) * kVramStoragePixels);
    Vram model(vram, vram + kVramStoragePixels);
    // The values surround 16383 and 16384, where a doubled distance stops fitting into 16 bits,
    // and include both ends of the range.
    const int16_t ends[] = {-32768, -32767, -20000, -16385, -16384, -1, 0, 1, 5, 300, 16383, 16384, 20000, 32767};
    for (int16_t a : ends)
        for (int16_t b : ends) {
            const int16_t y0 = static_cast<int16_t>(s.below(512)), y1 = static_cast<int16_t>(s.below(512));
            const int16_t x0 = static_cast<int16_t>(s.below(1024)), x1 = static_cast<int16_t>(s.below(1024));
            // Three lines per pair: long in x, long in y, and one from (a, b) to (b, a), whose two
            // distances are equal.
            modelLine(model, a, y0, b, y1);
            plotLine(a, y0, b, y1);
            modelLine(model, x0, a, x1, b);
            plotLine(x0, a, x1, b);
            modelLine(model, a, b, b, a);
            plotLine(a, b, b, a);
            ASSERT_EQ(firstDifference(model), -1) << a << " " << b;
        }
}

// ---------------------------------------------------------------------------
// Presentation model

struct Screen {
    uint32_t bits;
    int32_t pitch;
    // An own copy of the pixels, so presenting another frame doesn't change a saved screen.
    std::vector<uint8_t> bytes;
};

// What the surface holds after converting the display area over base.
void modelConvert(Screen& screen) {
    const int32_t width = activeMode.width, height = activeMode.height;
    // Any other height leaves the surface as it was.
    if (height != 240 && height != 480) return;
    const int32_t bpp = screen.bits / 8;
    // Padding bytes at the end of a surface row. Adding them to the pixel bytes gives back the
    // pitch, and the loops below leave them untouched.
    const int32_t rowGap = screen.pitch - width * bpp;
    auto source = [&](int32_t r, int32_t c) {
        return vram[static_cast<size_t>((displayStartY + r) * 1024 + displayStartX + c)];
    };
    if (screen.bits == 16) {
        // In 16-bit output a 240-line picture has its rows doubled and leaves out its last one:
        // 239 source rows fill 478 surface rows. A 480-line picture is copied row for row.
        int32_t rows = height == 240 ? height - 1 : height;
        // Rows stop short of 511: from start row 300 a 240-line picture has 211 rows. Past row 511
        // the count is negative and nothing is converted.
        if (displayStartY + height > 511) rows = 511 - displayStartY;
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t copy = 0; copy < (height == 240 ? 2 : 1); ++copy) {
                const int32_t surfaceRow = height == 240 ? 2 * r + copy : r;
                uint8_t* row = screen.bytes.data() + static_cast<size_t>(surfaceRow) * (2 * width + rowGap);
                for (int32_t c = 0; c < width; ++c) {
                    const uint16_t p = source(r, c);
                    // Swaps the lowest and highest 5-bit components and drops bit 15, so 0x001F
                    // becomes 0x7C00.
                    const uint16_t q = static_cast<uint16_t>((p & 0x03E0) | ((p & 0x7C00) >> 10) | ((p & 0x001F) << 10));
                    row[2 * c] = static_cast<uint8_t>(q);
                    row[2 * c + 1] = static_cast<uint8_t>(q >> 8);
                }
            }
    } else {
        // The 32-bit output differs in two ways: rows are not doubled, and the limit is 512
        // instead of 511.
        int32_t rows = height;
        if (displayStartY + height > 512) rows = 512 - displayStartY;
        for (int32_t r = 0; r < rows; ++r) {
            uint8_t* row = screen.bytes.data() + static_cast<size_t>(r) * (4 * width + rowGap);
            for (int32_t c = 0; c < width; ++c) {
                const uint32_t p = source(r, c);
                // Places each 5-bit component in the top of its own byte with the low three bits
                // zero, so 0x7FFF becomes 0xF8F8F8. The fourth byte is 0.
                const uint32_t q = ((p & 0x001F) << 19) | ((p & 0x03E0) << 6) | ((p & 0x7C00) >> 7);
                for (int k = 0; k < 4; ++k) row[4 * c + k] = static_cast<uint8_t>(q >> (8 * k));
            }
        }
    }
}

class DisplayAuditTest : public GpuTest {
protected:
    platform::HeadlessDisplay& display = platform::headlessDisplay();

    void open(uint32_t bits, uint32_t padding) {
        // Offered modes and padding are set before probing and opening, and the last check
        // confirms that the display opened with the wanted depth.
        display.setOfferedModes(bits == 16 ? platform::HeadlessDisplay::ModeSet::Both
                                           : platform::HeadlessDisplay::ModeSet::Only32);
        display.setPitchPadding(padding);
        ASSERT_EQ(probeDisplayModes(), 0);
        ASSERT_EQ(openDisplay(nullptr), 0);
        ASSERT_EQ(display.bitsPerPixel(), bits);
    }
    Screen surface(const uint8_t* bytes) const {
        const size_t size = static_cast<size_t>(display.pitch()) * platform::HeadlessDisplay::kHeight;
        return Screen{display.bitsPerPixel(), display.pitch(), std::vector<uint8_t>(bytes, bytes + size)};
    }
    Screen front() const { return surface(display.frontBytes()); }
    Screen back() const { return surface(display.backBytes()); }

    void run(uint32_t bits, uint32_t padding, uint64_t seed) {
        open(bits, padding);
        Stream s(seed);
        fillRandom(s);
        const ConverterPath paths[] = {ConverterPath::Scalar, ConverterPath::Words64, ConverterPath::Sse2,
                                       ConverterPath::Avx2};
        for (ConverterPath path : paths) {
            // A path that can't be selected is skipped, so the number of paths checked depends on
            // the machine.
            if (!setConverterPath(path)) continue;
            SCOPED_TRACE("converter path " + std::to_string(static_cast<int>(path)));
            steps(s, bits);
        }
        // The converter path is global. A fatal failure inside steps() returns from that function
        // alone, so this line is still reached.
        setScalarConverters(false);
    }

    void steps(Stream& s, uint32_t bits) {
        for (int i = 0; i < 50; ++i) {
            // Conversion writes over the back surface, which is then shown. Where it writes
            // nothing, the old contents have to come through, so they are the model's starting
            // point.
            Screen expected = back();
            std::string what;
            switch (s.below(3)) {
                case 0: {
                    const uint32_t mode = s.bits() & 0x7F;
                    what = "mode " + std::to_string(mode);
                    // Copied before the command, because whether anything is shown depends on
                    // comparing the old mode with the new one.
                    const DisplayMode before = activeMode;
                    GPUwriteStatus(0x08000000u | mode);
                    const bool changed = before.width != activeMode.width || before.height != activeMode.height ||
                                         before.trueColor != activeMode.trueColor ||
                                         before.interlace != activeMode.interlace;
                    if (!changed) continue;  // nothing cleared, nothing shown
                    // The colour fill clears the pixels; the padding at the end of each row is no pixel.
                    const size_t rowBytes = platform::HeadlessDisplay::kWidth * (bits / 8);
                    for (size_t row = 0; row < platform::HeadlessDisplay::kHeight; ++row)
                        std::fill_n(expected.bytes.begin() + static_cast<ptrdiff_t>(row * expected.pitch), rowBytes, 0);
                    break;
                }
                case 1: {
                    // Half of the starts lie in rows 400 to 539, where the picture runs past the
                    // end of video memory and the row limits apply.
                    const uint32_t start = s.chance(50) ? (s.bits() & 0xFFFFF)
                                                        : (static_cast<uint32_t>(s.below(1024)) |
                                                           (static_cast<uint32_t>(400 + s.below(140)) << 10));
                    what = "start " + std::to_string(start & 0x3FF) + "," + std::to_string(start >> 10);
                    GPUwriteStatus(0x05000000u | start);
                    // When interlaced, a new start isn't shown at once but with the next field, so
                    // there is nothing to compare yet.
                    if (activeMode.interlace != 0) continue;
                    break;
                }
                default:
                    what = "field";
                    GPUupdateLace();
                    // The opposite case: a field update shows a picture only while the mode is
                    // interlaced.
                    if (activeMode.interlace == 0) continue;
                    break;
            }
            // Runs after the command, as it reads the display mode and start that the command has
            // just set.
            modelConvert(expected);
            const Screen got = front();
            // Equal sizes are required before the search below, which indexes both buffers
            // together.
            ASSERT_EQ(got.bytes.size(), expected.bytes.size());
            if (got.bytes != expected.bytes) {
                size_t at = 0;
                while (got.bytes[at] == expected.bytes[at]) ++at;
                FAIL() << "step " << i << " (" << what << ", display " << activeMode.width << "x" << activeMode.height
                       << " from " << displayStartX << "," << displayStartY << "): surface byte " << at << " (row "
                       << at / static_cast<size_t>(got.pitch) << ")";
            }
        }
    }
};

TEST_F(DisplayAuditTest, Random16BitPresentationsMatchTheModel) { run(16, 0, 0x16u); }
TEST_F(DisplayAuditTest, Random16BitPresentationsWithPaddedRowsMatchTheModel) { run(16, 24, 0x1616u); }
TEST_F(DisplayAuditTest, Random32BitPresentationsMatchTheModel) { run(32, 0, 0x32u); }
TEST_F(DisplayAuditTest, Random32BitPresentationsWithPaddedRowsMatchTheModel) { run(32, 36, 0x3232u); }

// ---------------------------------------------------------------------------
// Snapshot model

TEST_P(RasterAuditTest, SnapshotFileMatchesTheModelByteForByte) {
    namespace fs = std::filesystem;
    // The snapshot is written to a relative path, so the working directory is moved to a temporary
    // folder and remembered for the way back.
    const fs::path previous = fs::current_path();
    const fs::path pattern = makeTempFolder("orvex-audit");
    ASSERT_FALSE(pattern.empty());
    fs::current_path(pattern);
    fs::create_directory("SNAP");
    Stream s(0x5a);
    fillRandom(s);

    std::vector<uint8_t> want;
    // Appends the low n bytes of a value, lowest first, which is the byte order of a BMP file.
    auto put = [&](uint32_t v, int n) {
        for (int k = 0; k < n; ++k) want.push_back(static_cast<uint8_t>(v >> (8 * k)));
    };
    // The file size is 54 header bytes + 1024 * 512 * 3 pixel bytes + 2 closing bytes = 1572920.
    put('B', 1), put('M', 1), put(1572920, 4), put(0, 2), put(0, 2), put(54, 4);
    // The height is positive, which in a BMP means that the bottom row is stored first; the pixel
    // loop therefore starts at row 511.
    put(40, 4), put(1024, 4), put(512, 4), put(1, 2), put(24, 2), put(0, 4), put(0, 4), put(2834, 4), put(2834, 4);
    put(0, 4), put(0, 4);
    for (int y = 511; y >= 0; --y)
        for (int x = 0; x < 1024; ++x) {
            // A 24-bit BMP stores blue, green, red, so bits 10 to 14 go first. A row takes 3072
            // bytes, a multiple of four, and needs no padding.
            const uint16_t p = vram[y * 1024 + x];
            put((((p >> 10) & 0x1F) << 3), 1);
            put((((p >> 5) & 0x1F) << 3), 1);
            put(((p & 0x1F) << 3), 1);
        }
    // The two zero bytes at the end are part of the size given in the header.
    put(0, 2);

    const int32_t result = writeSnapshot();
    std::ifstream in("SNAP/qz1.bmp", std::ios::binary);
    const std::vector<uint8_t> got{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The directory is restored and the folder removed before the checks, so a failing check
    // doesn't leave later tests in a deleted folder.
    fs::current_path(previous);
    std::error_code ignored;
    fs::remove_all(pattern, ignored);
    EXPECT_EQ(result, 0);
    // A missing file reads as empty and is caught here, before the contents are compared.
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
}

}  // namespace
}  // namespace orvex::test
