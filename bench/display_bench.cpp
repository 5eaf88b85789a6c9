// The three display converters at 640 x 480 (640 x 240 doubled), each beside a
// memcpy of the same number of destination bytes as its anchor. The converters
// should stay within 1.5 times their anchor.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "display/converters.h"
#include "gpu/state.h"

namespace {

using namespace orvex;

constexpr int32_t kWidth = 640;

void prepare(int32_t height) {
    for (int i = 0; i < kVramStoragePixels; ++i) vram[i] = static_cast<uint16_t>(i * 2654435761u >> 13);
    activeMode = {kWidth, height, 0, 0};
    displayStartX = 0;
    displayStartY = 0;
}

// Surface memory is page-aligned, as a real one is.
alignas(4096) uint8_t surfaceMemory[640 * 480 * 4];

void memcpyAnchor(benchmark::State& state, size_t bytes) {
    std::vector<uint8_t> source(bytes, 0x5A);
    for (auto _ : state) {
        std::memcpy(surfaceMemory, source.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

template <typename Convert>
void converter(benchmark::State& state, int32_t height, size_t bytes, bool scalar, Convert convert) {
    prepare(height);
    setScalarConverters(scalar);
    for (auto _ : state) {
        convert(surfaceMemory);
        benchmark::ClobberMemory();
    }
    setScalarConverters(false);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

constexpr size_t kBytes16 = 640 * 480 * 2;
constexpr size_t kBytesDoubled16 = 640 * 478 * 2;
constexpr size_t kBytes32 = 640 * 480 * 4;

void BM_Memcpy16(benchmark::State& state) { memcpyAnchor(state, kBytes16); }
void BM_ConvertLines16(benchmark::State& state) {
    converter(state, 480, kBytes16, state.range(0) != 0, [](uint8_t* d) { convertLines16(d, 0, kWidth); });
}
void BM_MemcpyDoubled16(benchmark::State& state) { memcpyAnchor(state, kBytesDoubled16); }
void BM_ConvertLinesDoubled16(benchmark::State& state) {
    converter(state, 240, kBytesDoubled16, state.range(0) != 0,
              [](uint8_t* d) { convertLinesDoubled16(d, 0, kWidth); });
}
void BM_Memcpy32(benchmark::State& state) { memcpyAnchor(state, kBytes32); }
void BM_ConvertLines32(benchmark::State& state) {
    converter(state, 480, kBytes32, false, [](uint8_t* d) { convertLines32(d, 0, kWidth); });
}

// Argument 0: the packed path; 1: the scalar reference path.
BENCHMARK(BM_Memcpy16);
BENCHMARK(BM_ConvertLines16)->Arg(0)->Arg(1);
BENCHMARK(BM_MemcpyDoubled16);
BENCHMARK(BM_ConvertLinesDoubled16)->Arg(0)->Arg(1);
BENCHMARK(BM_Memcpy32);
BENCHMARK(BM_ConvertLines32);

}  // namespace
