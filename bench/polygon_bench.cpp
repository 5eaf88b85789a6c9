// Polygon fills over the whole drawing area, where rows are contiguous in
// video memory, beside a memset of the same bytes; and the per-polygon cost of
// emptying the span buffer for a small polygon drawn after a full-height one.
#include <benchmark/benchmark.h>

#include <cstring>

#include "gpu/commands.h"
#include "gpu/state.h"
#include "raster/span_buffer.h"

namespace {

using namespace orvex;

uint32_t vertex(int x, int y) { return (static_cast<uint32_t>(x) & 0xFFFF) | (static_cast<uint32_t>(y) << 16); }

void fullArea() {
    drawAreaLeft = drawAreaTop = 0;
    drawAreaRight = kVramWidth - 1;
    drawAreaBottom = kVramHeight - 1;
    drawOffsetX = drawOffsetY = 0;
}

void BM_FlatQuadFullArea(benchmark::State& state) {
    fullArea();
    const uint32_t packet[] = {0x28C08040u, vertex(-10, -10), vertex(2000, -10), vertex(-10, 1000), vertex(2000, 1000)};
    for (auto _ : state) {
        cmdFlatQuad(packet);
        benchmark::ClobberMemory();
    }
    state.counters["pixels"] = benchmark::Counter(double(kVramWidth) * kVramHeight * double(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FlatQuadFullArea);

void BM_MemsetFullArea(benchmark::State& state) {
    for (auto _ : state) {
        std::memset(vram, 0x5A, sizeof(VramPixel) * kVramWidth * kVramHeight);
        benchmark::ClobberMemory();
    }
    state.counters["pixels"] = benchmark::Counter(double(kVramWidth) * kVramHeight * double(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MemsetFullArea);

// A 4 x 4 flat quad; every 64th one is preceded by a full-height polygon, so
// the span buffer regularly has all rows to empty.
void BM_SmallFlatQuadAfterTallOne(benchmark::State& state) {
    fullArea();
    const uint32_t tall[] = {0x28C08040u, vertex(0, 0), vertex(2, 0), vertex(0, 511), vertex(2, 511)};
    const uint32_t small[] = {0x28C08040u, vertex(100, 100), vertex(104, 100), vertex(100, 104), vertex(104, 104)};
    int n = 0;
    for (auto _ : state) {
        if ((++n & 63) == 0) cmdFlatQuad(tall);
        cmdFlatQuad(small);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SmallFlatQuadAfterTallOne);

}  // namespace
