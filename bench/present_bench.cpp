// Presenting a 640 x 480 16-bit frame: through the SDL driver to the screen
// (lock, convert, unlock, flip, widen into the window's texture or, with
// SDL_RENDER_DRIVER=software, into the window's surface, show), beside the
// same presentation into the headless driver's memory, the conversion alone
// and the widening alone. The window should add no more than one conversion's
// time per frame. Without a display the SDL benchmark reports an error; run it
// under tests/with_xvfb.sh or on a desktop.
#include <benchmark/benchmark.h>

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

void BM_PresentHeadless(benchmark::State& state) {
    platform::HeadlessDisplay& headless = platform::headlessDisplay();
    headless.reset();
    if (!openOn(headless)) {
        state.SkipWithError("the headless display did not open");
        return;
    }
    presentLoop(state);
    closeOn();
    headless.reset();
}

#if defined(ORVEX_HAVE_SDL2)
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
    presentLoop(state);
    closeOn();
}
BENCHMARK(BM_PresentSdl)->Name("Present/Sdl")->Unit(benchmark::kMicrosecond);
#endif

BENCHMARK(BM_PresentHeadless)->Name("Present/Headless")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvertOnly)->Name("Present/ConvertOnly")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WidenOnly)->Name("Present/WidenOnly")->Unit(benchmark::kMicrosecond);

}  // namespace
