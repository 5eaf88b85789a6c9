#include "fuzz/fuzz_support.h"

#include <cstdlib>
#include <cstring>

#include "gpu/state.h"
#include "gpu/trace.h"
#include "host/plugin_api.h"

namespace orvex::fuzz {

void quietEnvironment() {
    // Settings come from a folder that does not exist, so every run reads the
    // same (missing) values and nothing of the user's is touched.
    setenv("XDG_CONFIG_HOME", "/nonexistent/orvex-fuzz", 1);
    setenv("HOME", "/nonexistent/orvex-fuzz", 1);
    // Presentation stays headless and keeps no frames.
    setenv("ORVEX_DISPLAY", "headless", 1);
    unsetenv("ORVEX_FRAMES_DIR");
    unsetenv("ORVEX_CAPTURE_DIR");
    setTraceSink(discardTrace, -1);
}

void discardTrace(int, const char* message) {
    volatile size_t length = std::strlen(message);
    (void)length;
}

void resetToLoadState() {
    GPUclose();
    std::memset(vram, 0, sizeof vram);
    drawAreaLeft = drawAreaTop = drawAreaRight = drawAreaBottom = 0;
    drawOffsetX = drawOffsetY = 0;
    texPageX = texPageY = texColorMode = semiTransMode = 0;
    pendingMode = {};
    activeMode = {};
    displayStartX = displayStartY = interlaceField = 0;
    statusWord = dataLatch = transferMode = 0;
    transfer = {};
    std::memset(packetBuffer, 0, sizeof packetBuffer);
    packetCommand = 0;
    packetLength = packetFill = 0;
    setTraceSink(discardTrace, -1);
}

}  // namespace orvex::fuzz
