// A realistic frame through the exports: 2,000 triangles of 50-200 pixels
// (half Gouraud, half textured, the textured ones spread over 4-bit, 8-bit and
// 15-bit pages), 200 16 x 16 sprites in the three texel formats and a 320 x 240
// fill, sent by GPUdmaChain as a chain of one node per packet, then shown by a
// new display start (one presentation of the 320 x 240 display area).
//
// The anchor, Anchor/memset/Frame, writes as many 16-bit pixels with memset as
// the frame's primitives write (overdraw counted: every primitive measured once
// over a cleared area). Both report the same "pixels" counter.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "gpu/commands.h"
#include "gpu/state.h"
#include "host/plugin_api.h"

namespace {

using namespace orvex;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kTexPageX = 512;  // 4-bit and 8-bit pages at 512, the direct page at 768
constexpr int kClutY = 500;

uint32_t vertex(int x, int y) { return (static_cast<uint32_t>(x) & 0xFFFF) | (static_cast<uint32_t>(y) << 16); }
uint32_t texWord(int u, int v, uint32_t upper) {
    return static_cast<uint32_t>(u) | (static_cast<uint32_t>(v) << 8) | (upper << 16);
}
uint32_t pageField(int mode) {
    const int x = mode == 2 ? 768 : kTexPageX;
    return static_cast<uint32_t>(x / 64) | (static_cast<uint32_t>(mode) << 7);
}
uint32_t clutField(int mode) { return static_cast<uint32_t>((mode == 0 ? 0 : 256) / 16) | (kClutY << 6); }

struct Frame {
    std::vector<std::vector<uint32_t>> packets;
    std::vector<uint32_t> chain;  // host memory: one node per packet
    int64_t pixels = 0;
};

// Textures and palettes whose texels and colours are never 0, so every covered
// pixel is written.
void loadTextures() {
    uint32_t seed = 777;
    for (int row = 0; row < 256; ++row)
        for (int col = kTexPageX; col < kVramWidth; ++col) {
            seed = seed * 1664525u + 1013904223u;
            vram[row * kVramWidth + col] = static_cast<VramPixel>((seed >> 16) | 0x1111);
        }
    for (int i = 0; i < 512; ++i) vram[kClutY * kVramWidth + i] = static_cast<VramPixel>(0x0421 | (i * 37));
}

std::vector<std::vector<uint32_t>> framePackets() {
    std::mt19937 rng(20261223);
    const auto range = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Channels of at least 0x08: no Gouraud pixel is 0.
    const auto color = [&] {
        return static_cast<uint32_t>(range(8, 255) | (range(8, 255) << 8) | (range(8, 255) << 16));
    };
    std::vector<std::vector<uint32_t>> p;
    p.push_back({0xE3000000u});                                    // area top-left (0, 0)
    p.push_back({0xE4000000u | (kWidth - 1) | ((kHeight - 1) << 10)});
    p.push_back({0xE5000000u});                                    // no offset
    p.push_back({0x02202020u, vertex(0, 0), vertex(kWidth, kHeight)});  // the fill
    for (int i = 0; i < 2000; ++i) {
        // Legs of 10-20 pixels: 50-200 pixels a triangle.
        const int a = range(10, 20), b = range(10, 20);
        const int sx = range(0, 1) ? 1 : -1, sy = range(0, 1) ? 1 : -1;
        const int x = range(24, kWidth - 24), y = range(24, kHeight - 24);
        const uint32_t v0 = vertex(x, y), v1 = vertex(x + sx * a, y), v2 = vertex(x, y + sy * b);
        if (i % 2 == 0) {
            p.push_back({0x30000000u | color(), v0, color(), v1, color(), v2});
        } else {
            const int mode = (i / 2) % 3;
            const int u = range(0, 255 - a), v = range(0, 255 - b);
            p.push_back({0x24808080u, v0, texWord(u, v, clutField(mode)), v1, texWord(u + a, v, pageField(mode)), v2,
                         texWord(u, v + b, 0)});
        }
    }
    for (int i = 0; i < 200; ++i) {
        // Sprites read the page last set: each one follows its own texture-page
        // command, cycling through the three formats.
        const int mode = i % 3;
        p.push_back({0xE1000000u | pageField(mode)});
        p.push_back({0x7C808080u, vertex(range(0, kWidth - 18), range(0, kHeight - 18)),
                     texWord(range(0, 239), range(0, 239), clutField(mode))});
    }
    return p;
}

// One node per packet, linked in order; the last node ends the chain.
std::vector<uint32_t> buildChain(const std::vector<std::vector<uint32_t>>& packets) {
    std::vector<uint32_t> memory(1);  // address 0 ends a chain, so nodes start at 4
    for (size_t i = 0; i < packets.size(); ++i) {
        const uint32_t at = static_cast<uint32_t>(memory.size());
        memory.push_back(0);
        memory.insert(memory.end(), packets[i].begin(), packets[i].end());
        const uint32_t next = i + 1 < packets.size() ? static_cast<uint32_t>(memory.size() * 4) : 0xFFFFFFu;
        memory[at] = (static_cast<uint32_t>(packets[i].size()) << 24) | next;
    }
    return memory;
}

void clearDrawArea() {
    for (int row = 0; row < kHeight; ++row) std::memset(vram + row * kVramWidth, 0, kWidth * sizeof(VramPixel));
}

int64_t countDrawn() {
    int64_t n = 0;
    for (int row = 0; row < kHeight; ++row)
        for (int col = 0; col < kWidth; ++col) n += vram[row * kVramWidth + col] != 0;
    return n;
}

Frame& frame() {
    static Frame f = [] {
        Frame f;
#if defined(_WIN32)
        _putenv_s("ORVEX_CAPTURE_DIR", "");
#else
        unsetenv("ORVEX_CAPTURE_DIR");
#endif
        GPUinit();
        static int window = 0;
        GPUopen(&window);
        GPUwriteStatus(0x08000001u);  // 320 x 240, 15-bit, not interlaced
        loadTextures();
        f.packets = framePackets();
        f.chain = buildChain(f.packets);
        GPUsetHostMemorySize(static_cast<uint32_t>(f.chain.size() * 4));
        // Each drawing packet's pixels, measured over a cleared area; the
        // environment packets are replayed as they come.
        for (const auto& packet : f.packets) {
            const uint32_t command = packet[0] >> 24;
            if (command >= 0xE0) {
                commandHandler[command](packet.data());
                continue;
            }
            clearDrawArea();
            commandHandler[command](packet.data());
            f.pixels += countDrawn();
        }
        return f;
    }();
    return f;
}

void reportPixels(benchmark::State& state, int64_t pixels) {
    state.counters["pixels"] = benchmark::Counter(static_cast<double>(pixels) * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}

void BM_Frame(benchmark::State& state) {
    Frame& f = frame();
    for (auto _ : state) {
        GPUdmaChain(f.chain.data(), 4);
        GPUwriteStatus(0x05000000u);  // display start (0, 0): shows the frame
        benchmark::ClobberMemory();
    }
    reportPixels(state, f.pixels);
    state.counters["frame_pixels"] = static_cast<double>(f.pixels);
}
BENCHMARK(BM_Frame)->Name("Raster/Frame")->Unit(benchmark::kMicrosecond);

// The walk alone: the frame's chain layout, one node per packet, with every
// packet a one-word mask setting (whose handler does next to nothing), so
// that what is timed is the node and packet handling of the walk.
void BM_ChainWalk(benchmark::State& state) {
    Frame& f = frame();
    static std::vector<uint32_t> chain = [&f] {
        std::vector<std::vector<uint32_t>> packets(f.packets.size(), std::vector<uint32_t>{0xE6000000u});
        return buildChain(packets);
    }();
    GPUsetHostMemorySize(static_cast<uint32_t>(f.chain.size() * 4));
    for (auto _ : state) {
        GPUdmaChain(chain.data(), 4);
        benchmark::ClobberMemory();
    }
    state.counters["nodes"] = benchmark::Counter(static_cast<double>(f.packets.size()) *
                                                 static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChainWalk)->Name("Raster/FrameChainWalk")->Unit(benchmark::kMicrosecond);

void BM_FrameMemset(benchmark::State& state) {
    Frame& f = frame();
    const size_t bytes = static_cast<size_t>(f.pixels) * sizeof(VramPixel);
    static std::vector<uint8_t> target(bytes);
    for (auto _ : state) {
        std::memset(target.data(), 0x5A, bytes);
        benchmark::ClobberMemory();
    }
    reportPixels(state, f.pixels);
}
BENCHMARK(BM_FrameMemset)->Name("Anchor/memset/Frame")->Unit(benchmark::kMicrosecond);

}  // namespace
