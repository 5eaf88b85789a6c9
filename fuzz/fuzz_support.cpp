/*
 * Gives the fuzz harnesses a quiet process, a repeatable starting state and a check on the result.
 * The environment is set once at start-up; the reset then runs before an input drives the plug-in,
 * and the invariant check after it. The check reads the processor's shared state variables
 * directly and ends the process at the first value out of range, so later ones go unreported.
 */
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/state.h"
#include "gpu/trace.h"
#include "host/plugin_api.h"

namespace orvex::fuzz {

// The last argument of 1 replaces values already set, so a harness that needs a real configuration
// folder must set XDG_CONFIG_HOME after this call.
void quietEnvironment() {
    // Settings come from a folder that does not exist, so every run reads the
    // same (missing) values and nothing of the user's is touched.
    setenv("XDG_CONFIG_HOME", "/nonexistent/orvex-fuzz", 1);
    setenv("HOME", "/nonexistent/orvex-fuzz", 1);
    // Presentation stays headless and keeps no frames.
    setenv("ORVEX_DISPLAY", "headless", 1);
    unsetenv("ORVEX_CAPTURE_DIR");
    setTraceSink(discardTrace, -1);
}

void discardTrace(int, const char* message) {
    // The volatile store keeps the strlen from being optimised away, so a message without its
    // terminator is still read past its end, where a sanitizer can report it.
    volatile size_t length = std::strlen(message);
    (void)length;
}

void resetToLoadState() {
    // The device is closed first, while the previous input's state is still in place.
    GPUclose();
    resetProcessorState();
    setTraceSink(discardTrace, -1);
}

namespace {

[[noreturn]] void broken(const char* what, long value) {
    std::fprintf(stderr, "state invariant broken: %s (value %ld)\n", what, value);
    std::abort();
}

bool isDisplayWidth(int32_t w) {
    return w == 0 || w == 256 || w == 320 || w == 352 || w == 384 || w == 512 || w == 640;
}

void checkMode(const DisplayMode& m, const char* name) {
    if (!isDisplayWidth(m.width)) broken(name, m.width);
    if (m.height != 0 && m.height != 240 && m.height != 480) broken(name, m.height);
    // Both flags share one printed number: trueColor 2 with interlace 1 prints 5.
    if ((m.trueColor & ~1) != 0 || (m.interlace & ~1) != 0) broken(name, m.trueColor * 2 + m.interlace);
}

}  // namespace

void checkStateInvariants() {
    // The packet assembler: idle, or 1 <= fill < length <= 12.
    if (packetLength < 0 || packetLength > 12) broken("packetLength in 0..12", packetLength);
    // With length 3, a fill of 1 or 2 passes and 3 fails, as a full packet must not stay pending.
    // Length 1 therefore fails with any fill.
    if (packetLength == 0 ? packetFill != 0 : (packetFill < 1 || packetFill >= packetLength))
        broken("packetFill inside the packet", packetFill);
    // The drawing environment keeps the widths of its fields.
    if (drawAreaLeft < 0 || drawAreaLeft > 1023) broken("drawAreaLeft in 0..1023", drawAreaLeft);
    if (drawAreaRight < 0 || drawAreaRight > 1023) broken("drawAreaRight in 0..1023", drawAreaRight);
    if (drawAreaTop < 0 || drawAreaTop > 511) broken("drawAreaTop in 0..511", drawAreaTop);
    if (drawAreaBottom < 0 || drawAreaBottom > 511) broken("drawAreaBottom in 0..511", drawAreaBottom);
    if (drawOffsetX < 0 || drawOffsetX > 1023) broken("drawOffsetX in 0..1023", drawOffsetX);
    if (drawOffsetY < 0 || drawOffsetY > 511) broken("drawOffsetY in 0..511", drawOffsetY);
    if (texPageX < 0 || texPageX > 960 || texPageX % 64 != 0) broken("texPageX a multiple of 64 up to 960", texPageX);
    if (texPageY != 0 && texPageY != 256 && texPageY != 512 && texPageY != 768) broken("texPageY", texPageY);
    if (texColorMode < 0 || texColorMode > 3) broken("texColorMode in 0..3", texColorMode);
    if (semiTransMode < 0 || semiTransMode > 3) broken("semiTransMode in 0..3", semiTransMode);
    // Display state.
    checkMode(pendingMode, "pendingMode");
    checkMode(activeMode, "activeMode");
    if (displayStartX < 0 || displayStartX > 1023) broken("displayStartX in 0..1023", displayStartX);
    if (displayStartY < 0 || displayStartY > 1023) broken("displayStartY in 0..1023", displayStartY);
    if (interlaceField != 0 && interlaceField != 1) broken("interlaceField 0 or 1", interlaceField);
    // Only bit 27 of the status word moves after GPUinit.
    const uint32_t fixedBits = statusWord & ~kStatusDownloadReady;
    // The printed value is the whole status word, including the bit masked out above.
    if (fixedBits != 0 && fixedBits != kStatusPowerOn) broken("statusWord bits other than 27", static_cast<long>(statusWord));
}

}  // namespace orvex::fuzz
