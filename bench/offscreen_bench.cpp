// Edges and lines whose ends lie far outside the drawing area: a Gouraud quad
// whose long sides pass beside the area (it draws nothing but is not rejected,
// as its corners lie on both sides of it), a Gouraud quad whose corners lie far
// beyond every side of a small area, and lines crossing or missing the area.
#include <benchmark/benchmark.h>

#include "gpu/commands.h"
#include "gpu/state.h"
#include "raster/lines.h"

namespace {

using namespace orvex;

uint32_t vertex(int x, int y) { return (static_cast<uint32_t>(x) & 0xFFFF) | (static_cast<uint32_t>(y) << 16); }

void setArea(int left, int top, int right, int bottom) {
    drawAreaLeft = left;
    drawAreaTop = top;
    drawAreaRight = right;
    drawAreaBottom = bottom;
    drawOffsetX = drawOffsetY = 0;
}

// A band along y = x + 1000 .. x + 1600, from (-30000, ...) to (30000, ...):
// on rows 0-511 it lies left of column 0, so nothing is drawn.
void BM_GouraudQuadBesideArea(benchmark::State& state) {
    setArea(0, 0, kVramWidth - 1, kVramHeight - 1);
    const uint32_t packet[] = {0x38102030u, vertex(-30000, -29000), 0x00405060u, vertex(-30000, -28400),
                               0x00708090u, vertex(30000, 31000),   0x00A0B0C0u, vertex(30000, 31600)};
    for (auto _ : state) {
        cmdGouraudQuad(packet);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_GouraudQuadBesideArea);

// Corners at +-30000 around a 16 x 16 area: the quad covers the area, and
// nearly all of each edge's 60000 steps lie outside it.
void BM_GouraudQuadAroundSmallArea(benchmark::State& state) {
    setArea(500, 200, 515, 215);
    const uint32_t packet[] = {0x38102030u, vertex(-30000, -30000), 0x00405060u, vertex(30000, -29000),
                               0x00708090u, vertex(-29000, 30000),  0x00A0B0C0u, vertex(30000, 30000)};
    for (auto _ : state) {
        cmdGouraudQuad(packet);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_GouraudQuadAroundSmallArea);

// A line 16000 pixels long along x through the middle of the area.
void BM_LongLineThroughArea(benchmark::State& state) {
    setArea(0, 0, kVramWidth - 1, kVramHeight - 1);
    for (auto _ : state) {
        plotLine(-7500, -1000, 8500, 1200);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LongLineThroughArea);

// A line 16000 pixels long that passes the area without touching it.
void BM_LongLineBesideArea(benchmark::State& state) {
    setArea(0, 0, kVramWidth - 1, kVramHeight - 1);
    for (auto _ : state) {
        plotLine(-8000, -6000, 8000, 10000);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LongLineBesideArea);

}  // namespace
