// Rasteriser throughput. Every primitive is driven through its command
// handler from a complete packet and reports pixels per second ("pixels").
// Beside each one an anchor moves the same number of pixels with memset
// (Anchor/memset/<name>); the 16 x 16 direct sprite has a second anchor, a
// memcpy of its sixteen rows of sixteen texels (Anchor/memcpy16x16).
//
// Primitives draw into columns 0-511; textures lie in columns 768-1023 of
// rows 0-255 and the palette in row 511, columns 512-767. No texel, index byte
// or palette entry is 0, so every covered pixel is written; the pixel count of
// a primitive is measured by drawing it once over a cleared area.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/commands.h"
#include "gpu/state.h"

namespace {

using namespace orvex;

// Only these columns are cleared and counted by pixelsDrawn, so a primitive has to stay within
// columns 0-511 to be measured in full. Everything to the right holds the palette and the
// textures.
constexpr int kDrawColumns = 512;
constexpr int kTexPageX = 768;
constexpr int kClutX = 512;
constexpr int kClutY = 511;

// The mask keeps the sign bits of a negative x out of the y half; the shift drops those of y by
// itself. vertex(200, 200) gives 0x00C800C8.
uint32_t vertex(int x, int y) { return (static_cast<uint32_t>(x) & 0xFFFF) | (static_cast<uint32_t>(y) << 16); }
// u and v must lie in 0-255: neither is masked, so a u of 256 would carry into v.
uint32_t texWord(int u, int v, uint32_t field) {
    return static_cast<uint32_t>(u) | (static_cast<uint32_t>(v) << 8) | (field << 16);
}
// The column is stored in units of 16, so kClutX has to be a multiple of 16. Here 512 / 16 = 32
// and 511 << 6 = 32704 make 0x7FE0.
uint32_t clutField() { return static_cast<uint32_t>(kClutX / 16) | (static_cast<uint32_t>(kClutY) << 6); }
// The column is stored in units of 64: 768 / 64 = 12, so mode 2 gives 12 | 256 = 0x10C.
uint32_t pageField(int mode) { return static_cast<uint32_t>(kTexPageX / 64) | (static_cast<uint32_t>(mode) << 7); }

struct Primitive {
    std::string name;
    std::vector<uint32_t> packet;
    int spriteMode;  // texColorMode a sprite reads; -1 for other primitives
};

// A primitive's words are one packet or several in a row.
void run(const std::vector<uint32_t>& words) {
    // The top byte of each command word selects both the handler and the step to the next packet.
    // The step must count the command word itself and never be 0, or the loop would not advance.
    // An empty list runs nothing.
    for (size_t at = 0; at < words.size(); at += commandLength[words[at] >> 24]) commandHandler[words[at] >> 24](&words[at]);
}

// Puts video memory and the drawing state into the same condition for every benchmark, whatever
// ran before. The clear comes first, as it would otherwise wipe the textures and the palette.
void prepare(const Primitive& p) {
    std::memset(vram, 0, sizeof vram);
    drawAreaLeft = drawAreaTop = 0;
    drawAreaRight = kVramWidth - 1;
    drawAreaBottom = kVramHeight - 1;
    drawOffsetX = drawOffsetY = 0;
    uint32_t seed = 12345;
    for (int row = 0; row < 256; ++row)
        for (int col = kTexPageX; col < kVramWidth; ++col) {
            // The seed is fixed and the unsigned product wraps, so each run gets the same texels.
            seed = seed * 1664525u + 1013904223u;
            // Both bytes odd: never 0 as a pixel or as an index byte.
            vram[row * kVramWidth + col] = static_cast<VramPixel>((seed >> 16) | 0x0101);
        }
    // i << 2 reaches at most 0x3FC, clear of both bit 0 and bit 14, so the 256 entries all differ:
    // the first is 0x4001, the last 0x43FD.
    for (int i = 0; i < 256; ++i) vram[kClutY * kVramWidth + kClutX + i] = static_cast<VramPixel>(0x4000 | (i << 2) | 1);
    // Sprite packets have no page field, so their page and texel format are set here directly.
    // Textured polygons carry theirs in the second texture word.
    texPageX = kTexPageX;
    texPageY = 0;
    texColorMode = p.spriteMode >= 0 ? p.spriteMode : 0;
}

// Needs prepare to have run. It clears the drawing columns alone, so the texels and palette the
// packet reads survive. A pixel drawn twice counts once, and one written as 0 would not count.
int64_t pixelsDrawn(const Primitive& p) {
    for (int row = 0; row < kVramHeight; ++row) std::memset(vram + row * kVramWidth, 0, kDrawColumns * sizeof(VramPixel));
    run(p.packet);
    int64_t n = 0;
    for (int row = 0; row < kVramHeight; ++row)
        for (int col = 0; col < kDrawColumns; ++col) n += vram[row * kVramWidth + col] != 0;
    return n;
}

// The counter holds the total over all iterations; kIsRate makes the library divide it by the
// elapsed time.
void reportPixels(benchmark::State& state, int64_t pixels) {
    state.counters["pixels"] =
        benchmark::Counter(static_cast<double>(pixels) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The measuring draw happens before the timed loop, so neither the setup nor the count is timed.
// The pointer must stay valid until the benchmarks run, long after registration.
void benchPrimitive(benchmark::State& state, const Primitive* p) {
    prepare(*p);
    const int64_t pixels = pixelsDrawn(*p);
    if (pixels == 0) {
        state.SkipWithError("the primitive draws nothing");
        return;
    }
    for (auto _ : state) {
        run(p->packet);
        benchmark::ClobberMemory();
    }
    reportPixels(state, pixels);
}

void benchMemset(benchmark::State& state, const Primitive* p) {
    prepare(*p);
    const int64_t pixels = pixelsDrawn(*p);
    if (pixels == 0) {
        state.SkipWithError("the primitive draws nothing");
        return;
    }
    // The anchor's size is the measured count, not a nominal area: a sprite of 256 pixels gives
    // 512 bytes. They are written in one contiguous run from the start of video memory, which for
    // large primitives overwrites texels too; the next benchmark's prepare restores them.
    const size_t bytes = static_cast<size_t>(pixels) * sizeof(VramPixel);
    for (auto _ : state) {
        std::memset(vram, 0x5A, bytes);
        benchmark::ClobberMemory();
    }
    reportPixels(state, pixels);
}

// The 16 x 16 direct sprite's texel traffic without its transparency test or
// clipping: sixteen row copies of sixteen texels.
void benchMemcpy16x16(benchmark::State& state) {
    // Its packet is empty because it is never run; only the mode matters to prepare.
    Primitive none{"", {}, 2};
    prepare(none);
    for (auto _ : state) {
        // Source columns 768-783 and destination columns 200-215 never overlap, as memcpy
        // requires. The destination is where sprite16 places its sprite.
        for (int r = 0; r < 16; ++r)
            std::memcpy(vram + (200 + r) * kVramWidth + 200, vram + r * kVramWidth + kTexPageX, 16 * sizeof(VramPixel));
        benchmark::ClobberMemory();
    }
    reportPixels(state, 256);
}

Primitive flatQuad(const char* name, int x, int y, int size) {
    // Corners go top left, top right, bottom left, bottom right, so that the first three and the
    // last three each form a triangle.
    return {name,
            {0x28C08040u, vertex(x, y), vertex(x + size, y), vertex(x, y + size), vertex(x + size, y + size)},
            -1};
}

Primitive flatTriangle(const char* name, int x, int y, int size) {
    return {name, {0x20C08040u, vertex(x, y), vertex(x + size, y), vertex(x, y + size)}, -1};
}

Primitive gouraudQuad(const char* name, int x, int y, int size) {
    // The first colour shares the command word, and each later one precedes its vertex. No channel
    // is below 0x40, so no blend between the corners comes near 0.
    return {name,
            {0x384040FFu, vertex(x, y), 0x0040FF40u, vertex(x + size, y), 0x00FF4040u, vertex(x, y + size), 0x00FFFFFFu,
             vertex(x + size, y + size)},
            -1};
}

Primitive gouraudTriangle(const char* name, int x, int y, int size) {
    return {name, {0x304040FFu, vertex(x, y), 0x0040FF40u, vertex(x + size, y), 0x00FF4040u, vertex(x, y + size)}, -1};
}

// Texture coordinates run over size texels along each side (at most 256).
Primitive texturedQuad(const char* name, int x, int y, int size, int mode) {
    // The last texel is size - 1, which keeps a size of 256 within the 8-bit coordinate: 255.
    const int t = size - 1;
    return {name,
            {0x2C808080u, vertex(x, y), texWord(0, 0, clutField()), vertex(x + size, y), texWord(t, 0, pageField(mode)),
             vertex(x, y + size), texWord(0, t, 0), vertex(x + size, y + size), texWord(t, t, 0)},
            -1};
}

Primitive texturedTriangle(const char* name, int x, int y, int size, int mode) {
    const int t = size - 1;
    return {name,
            {0x24808080u, vertex(x, y), texWord(0, 0, clutField()), vertex(x + size, y), texWord(t, 0, pageField(mode)),
             vertex(x, y + size), texWord(0, t, 0)},
            -1};
}

// 64 copies of a primitive with 16-pixel legs on an 8 x 8 grid, 20 pixels apart.
Primitive grid64(const char* name, Primitive (*make)(const char*, int, int, int)) {
    // With 16-pixel legs and a pitch of 20 the copies do not overlap, so the measured count is the
    // sum of all 64. Copy 9 starts at (120, 120), copy 63 at (240, 240).
    Primitive all{name, {}, -1};
    for (int i = 0; i < 64; ++i) {
        const Primitive one = make(name, 100 + 20 * (i % 8), 100 + 20 * (i / 8), 16);
        all.packet.insert(all.packet.end(), one.packet.begin(), one.packet.end());
    }
    return all;
}
// Fixes the mode at compile time, giving texturedTriangle the four-parameter signature that grid64
// takes as a function pointer.
template <int Mode>
Primitive texturedTriangleMode(const char* name, int x, int y, int size) {
    return texturedTriangle(name, x, y, size, Mode);
}

// The size is implied by the command, so no size word follows. Starting at u = 3 makes 4-bit and
// 8-bit reads begin partway through a 16-bit word.
Primitive sprite8(const char* name, int mode) { return {name, {0x74808080u, vertex(200, 200), texWord(3, 5, clutField())}, mode}; }
Primitive sprite16(const char* name, int mode) { return {name, {0x7C808080u, vertex(200, 200), texWord(3, 5, clutField())}, mode}; }
// The fourth word holds the width in its low half and the height in its high half. At size 256 the
// sprite spans columns 100-355, still inside the counted ones.
Primitive spriteFree(const char* name, int size, int mode) {
    return {name,
            {0x64808080u, vertex(100, 100), texWord(0, 0, clutField()),
             static_cast<uint32_t>(size) | (static_cast<uint32_t>(size) << 16)},
            mode};
}

// The realistic frame's fill: a rectangle of width x height pixels at the origin.
Primitive fill(const char* name, int width, int height) {
    return {name, {0x02202020u, vertex(0, 0), vertex(width, height)}, -1};
}

Primitive line(const char* name, int x0, int y0, int x1, int y1) {
    return {name, {0x40FFFFFFu, vertex(x0, y0), vertex(x1, y1)}, -1};
}

// Built once, on the first call, and constant afterwards, so the element addresses handed to the
// benchmarks stay valid until the program ends.
const std::vector<Primitive>& primitives() {
    static const std::vector<Primitive> list = {
        flatQuad("FlatQuad/Large256", 0, 0, 256),
        flatQuad("FlatQuad/Small16", 100, 100, 16),
        flatTriangle("FlatTriangle/Large511", 0, 0, 511),
        flatTriangle("FlatTriangle/Small16", 100, 100, 16),
        gouraudQuad("GouraudQuad/Large256", 0, 0, 256),
        gouraudQuad("GouraudQuad/Small16", 100, 100, 16),
        gouraudTriangle("GouraudTriangle/Large511", 0, 0, 511),
        gouraudTriangle("GouraudTriangle/Small16", 100, 100, 16),
        texturedQuad("TexturedQuad/Large256/Clut4", 0, 0, 256, 0),
        texturedQuad("TexturedQuad/Large256/Clut8", 0, 0, 256, 1),
        texturedQuad("TexturedQuad/Large256/Direct", 0, 0, 256, 2),
        texturedQuad("TexturedQuad/Small16/Clut4", 100, 100, 16, 0),
        texturedQuad("TexturedQuad/Small16/Clut8", 100, 100, 16, 1),
        texturedQuad("TexturedQuad/Small16/Direct", 100, 100, 16, 2),
        texturedTriangle("TexturedTriangle/Large256/Clut4", 0, 0, 256, 0),
        texturedTriangle("TexturedTriangle/Large256/Clut8", 0, 0, 256, 1),
        texturedTriangle("TexturedTriangle/Large256/Direct", 0, 0, 256, 2),
        texturedTriangle("TexturedTriangle/Small16/Clut4", 100, 100, 16, 0),
        texturedTriangle("TexturedTriangle/Small16/Clut8", 100, 100, 16, 1),
        texturedTriangle("TexturedTriangle/Small16/Direct", 100, 100, 16, 2),
        grid64("GouraudTriangles64/Small16", gouraudTriangle),
        grid64("TexturedTriangles64/Small16/Clut4", texturedTriangleMode<0>),
        grid64("TexturedTriangles64/Small16/Clut8", texturedTriangleMode<1>),
        grid64("TexturedTriangles64/Small16/Direct", texturedTriangleMode<2>),
        line("Line/Horizontal200", 100, 150, 300, 150),
        line("Line/Diagonal200", 100, 100, 300, 300),
        line("Line/Steep200", 300, 100, 350, 300),
        sprite8("Sprite8/Clut4", 0),
        sprite8("Sprite8/Clut8", 1),
        sprite8("Sprite8/Direct", 2),
        sprite16("Sprite16/Clut4", 0),
        sprite16("Sprite16/Clut8", 1),
        sprite16("Sprite16/Direct", 2),
        spriteFree("Sprite64/Clut4", 64, 0),
        spriteFree("Sprite64/Clut8", 64, 1),
        spriteFree("Sprite64/Direct", 64, 2),
        spriteFree("Sprite256/Direct", 256, 2),
        line("Line/Horizontal510", 0, 100, 511, 100),
        line("Line/Diagonal510", 0, 0, 511, 511),
        line("Line/Steep64", 300, 10, 320, 74),
        line("Line/Short16", 100, 100, 116, 108),
        fill("Fill/Rect320x240", 320, 240),
    };
    return list;
}

int registerAll() {
    for (const Primitive& p : primitives()) {
        benchmark::RegisterBenchmark(("Raster/" + p.name).c_str(), benchPrimitive, &p);
        benchmark::RegisterBenchmark(("Anchor/memset/" + p.name).c_str(), benchMemset, &p);
        // This anchor does a fixed 16 x 16 copy, so it is registered for the one primitive it
        // matches.
        if (p.name == "Sprite16/Direct") benchmark::RegisterBenchmark("Anchor/memcpy16x16/Sprite16/Direct", benchMemcpy16x16);
    }
    return 0;
}

// Initialising this constant registers the benchmarks before main runs. Only the list is built
// then; video memory is first touched when a benchmark starts.
const int registered = registerAll();

}  // namespace
