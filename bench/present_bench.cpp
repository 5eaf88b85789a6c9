// Presenting a 640 x 480 16-bit frame: through the SDL driver to the screen
// (lock, convert, unlock, flip, then widen into the window's texture or, with
// SDL_RENDER_DRIVER=software, into a shared-memory image of the window handed
// to the X server, or into SDL's window surface with ORVEX_SDL_SHM=0 or
// without MIT-SHM), beside the same presentation into the headless driver's
// memory, the conversion alone and the widening alone.
//
// Two figures for the window:
// - Present/Sdl presents back to back. Its rate is bounded by the X server's
//   own copy of every frame into the window, which it waits for as soon as
//   the images are all in use.
// - Present/SdlInFrameLoop/<us> times only the present calls of a frame loop
//   that does <us> microseconds of other memory-bound work between them, as an
//   emulator runs a frame between two presents: the cost to the emulator's
//   thread, while the server's copy overlaps the next frame. The target (the
//   window adds at most one conversion's time per frame, i.e.
//   Present/SdlInFrameLoop / Present/ConvertOnly <= 2) refers to this figure
//   at 16667 us, a 60 Hz frame; 1000 us is a 1000-frame-per-second fast
//   forward and 100 us shows where the server's copy becomes the bound.
//   Present/HeadlessInFrameLoop is the same loop without a window.
// Pin them to two processors: the window's thread is started only where the
// process may run on two or more. Without a display the SDL benchmarks
// report an error; run them under tests/with_xvfb.sh or on a desktop.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "display/converters.h"
#include "display/device.h"
#include "display/presentation.h"
#include "gpu/state.h"
#include "platform/backends.h"
#include "platform/headless/headless_display.h"
#if defined(ORVEX_HAVE_SDL2)
#  include "platform/sdl/sdl_display.h"
#endif

namespace {

using namespace orvex;

alignas(4096) uint8_t surfaceMemory[640 * 480 * 2];

void prepareFrame() {
    for (int i = 0; i < kVramStoragePixels; ++i) vram[i] = static_cast<uint16_t>(i * 2654435761u >> 13);
    displayStartX = 0;
    displayStartY = 0;
}

// Opens the display on driver in a 640 x 480 16-bit mode; false when it cannot.
bool openOn(platform::DisplayDriver& driver) {
    platform::setDisplayDriver(&driver);
    if (probeDisplayModes() != 0 || openDisplay(nullptr) != 0) return false;
    prepareFrame();
    activeMode = {0, 0, 0, 0};
    pendingMode = {640, 480, 0, 0};
    applyDisplayMode();
    return true;
}

void closeOn() {
    closeDisplay();
    platform::setDisplayDriver(nullptr);
}

void presentLoop(benchmark::State& state) {
    for (auto _ : state) presentFrame();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The rest of an emulated frame: conversions into a scratch frame until
// microseconds have passed, memory traffic as an emulator's frame has. Not
// timed.
void otherWork(int64_t microseconds) {
    alignas(64) static uint8_t scratch[640 * 480 * 2];
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    do {
        convertLines16(scratch, 0, 640);
        benchmark::ClobberMemory();
    } while (std::chrono::steady_clock::now() < until);
}

// Times each present of a frame loop with range(0) us of other work between.
void presentInFrameLoop(benchmark::State& state) {
    for (auto _ : state) {
        otherWork(state.range(0));
        const auto start = std::chrono::steady_clock::now();
        presentFrame();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The frame loops run a fixed number of frames: their untimed work would
// make a minimum time of presents take minutes.
template <typename Benchmark>
void frameLoops(Benchmark* b) {
    b->UseManualTime()->Unit(benchmark::kMicrosecond);
}

void BM_ConvertOnly(benchmark::State& state) {
    prepareFrame();
    activeMode = {640, 480, 0, 0};
    for (auto _ : state) {
        convertLines16(surfaceMemory, 0, 640);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The widening of one 16-bit frame to the 32-bit window texture, alone.
void BM_WidenOnly(benchmark::State& state) {
    static uint32_t wide[640 * 480];
    const auto* narrow = reinterpret_cast<const uint16_t*>(surfaceMemory);
    for (auto _ : state) {
        widenX1R5G5B5(narrow, wide, 640 * 480);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

template <void (*Loop)(benchmark::State&)>
void BM_PresentHeadless(benchmark::State& state) {
    platform::HeadlessDisplay& headless = platform::headlessDisplay();
    headless.reset();
    if (!openOn(headless)) {
        state.SkipWithError("the headless display did not open");
        return;
    }
    Loop(state);
    closeOn();
    headless.reset();
}

#if defined(ORVEX_HAVE_SDL2)
template <void (*Loop)(benchmark::State&)>
void BM_PresentSdl(benchmark::State& state) {
    if (!platform::sdlVideoAvailable()) {
        state.SkipWithError("no display for SDL (run under xvfb-run)");
        return;
    }
    // The rate of presentation, not of the screen's refresh. An environment
    // variable, since the driver shuts SDL down (and its hints with it)
    // between the probe and the open.
    setenv("SDL_RENDER_VSYNC", "0", 1);
    if (!openOn(platform::sdlDisplay())) {
        state.SkipWithError("the SDL display did not open");
        return;
    }
    const uint64_t putBefore = platform::sdlDisplay().framesPutThroughSharedMemory();
    const uint64_t flipsBefore = platform::sdlDisplay().framesShown();
    Loop(state);
    // Through shared memory, the share of presents that reached the window
    // (the window's thread leaves out frames superseded before it got to
    // them: back to back, the rate of frames on the screen is this times the
    // rate of presents).
    const uint64_t flips = platform::sdlDisplay().framesShown() - flipsBefore;
    if (platform::sdlDisplay().drawsThroughSharedMemory() && flips > 0)
        state.counters["put_per_present"] =
            static_cast<double>(platform::sdlDisplay().framesPutThroughSharedMemory() - putBefore) /
            static_cast<double>(flips);
    closeOn();
}
BENCHMARK(BM_PresentSdl<presentLoop>)->Name("Present/Sdl")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PresentSdl<presentInFrameLoop>)->Name("Present/SdlInFrameLoop")->Arg(100)->Iterations(4000)->Apply(frameLoops);
BENCHMARK(BM_PresentSdl<presentInFrameLoop>)->Name("Present/SdlInFrameLoop")->Arg(1000)->Iterations(1000)->Apply(frameLoops);
BENCHMARK(BM_PresentSdl<presentInFrameLoop>)->Name("Present/SdlInFrameLoop")->Arg(16667)->Iterations(120)->Apply(frameLoops);
#endif

BENCHMARK(BM_PresentHeadless<presentLoop>)->Name("Present/Headless")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PresentHeadless<presentInFrameLoop>)->Name("Present/HeadlessInFrameLoop")->Arg(1000)->Iterations(1000)->Apply(frameLoops);
BENCHMARK(BM_PresentHeadless<presentInFrameLoop>)->Name("Present/HeadlessInFrameLoop")->Arg(16667)->Iterations(120)->Apply(frameLoops);
BENCHMARK(BM_ConvertOnly)->Name("Present/ConvertOnly")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WidenOnly)->Name("Present/WidenOnly")->Unit(benchmark::kMicrosecond);

}  // namespace
