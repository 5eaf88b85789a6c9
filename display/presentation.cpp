/*
 * Copies the displayed part of video memory into the back buffer and flips it to the screen. The
 * lock is given the shared surfaceDesc, whose address, pitch, size and colour masks then decide
 * whether and how the pixels are converted, so conversion runs only after a successful lock. A
 * mode change goes through the same presentation once the new mode is active.
 */
#include "display/presentation.h"

#include "display/converters.h"
#include "display/device.h"
#include "gpu/state.h"
#include "gpu/trace.h"
#include "platform/backends.h"

namespace orvex {

namespace {

platform::DisplayDriver& driverInUse() {
    return displayDriverInUse != nullptr ? *displayDriverInUse : platform::displayDriver();
}

// Whether the locked surface can take rows x width pixels of the given depth:
// the converters write no byte the lock did not hand out.
bool surfaceFits(int32_t bitsPerPixel, int32_t width, int32_t rows) {
    const platform::SurfaceDesc& d = surfaceDesc;
    if (d.surface == nullptr || static_cast<int32_t>(d.rgbBitCount) != bitsPerPixel) return false;
    if (width <= 0 || static_cast<int64_t>(d.width) < width || static_cast<int64_t>(d.height) < rows) return false;
    // Compared in bytes and in 64 bits: 640 pixels at 16 bits need a pitch of at least 1280, and a
    // negative pitch fails.
    return static_cast<int64_t>(d.pitch) >= static_cast<int64_t>(width) * (bitsPerPixel / 8);
}

Surface16Format lockedFormat16() {
    const platform::SurfaceDesc& d = surfaceDesc;
    // Any masks other than 5-6-5 are treated as 5-5-5.
    if (d.redMask == 0xF800 && d.greenMask == 0x07E0 && d.blueMask == 0x001F) return Surface16Format::R5G6B5;
    return Surface16Format::X1R5G5B5;
}

void convertDisplayArea() {
    auto* destination = static_cast<uint8_t*>(surfaceDesc.surface);
    const int32_t width = activeMode.width;
    const int32_t height = activeMode.height;
    // Other heights leave the back buffer untouched, though presentFrame still flips.
    if (height != 240 && height != 480) return;
    if (mode16Available == 1) {
        // A 240-line display fills 478 surface rows, a 480-line one 480.
        if (!surfaceFits(16, width, height == 240 ? 478 : 480)) return;
        // Bytes from the end of one row's pixels to the start of the next: a pitch of 1344 at
        // width 640 leaves 64.
        const int32_t rowGap = surfaceDesc.pitch - 2 * width;
        if (height == 240)
            convertLinesDoubled16(destination, rowGap, width, lockedFormat16());
        else
            convertLines16(destination, rowGap, width, lockedFormat16());
    } else if (mode32Available == 1) {
        if (!surfaceFits(32, width, height)) return;
        convertLines32(destination, surfaceDesc.pitch - 4 * width, width);
    }
}

}  // namespace

void presentFrame() {
    if (deviceOpen == 0 || primarySurface == nullptr || backSurface == nullptr) return;
    platform::DisplayDriver& driver = driverInUse();
    const int32_t result =
        driver.lock(backSurface, surfaceDesc, platform::DDLOCK_WAIT | platform::DDLOCK_WRITEONLY);
    if (result == platform::DDERR_SURFACELOST) {
        gpuTrace(99, "Restoring Surface\n");
        driver.restore(backSurface);
    }
    // After a lost surface the result still holds the error, so the restored buffer is first
    // filled by the next frame.
    if (result == platform::DD_OK) convertDisplayArea();
    // Unlock and flip also follow a failed lock: the frame is skipped, not the flip.
    driver.unlock(backSurface, &surfaceDesc);
    driver.flip(primarySurface, nullptr, platform::DDFLIP_WAIT);
    ++framesShown;
}

void serviceWindow() {
    if (deviceOpen == 0 || primarySurface == nullptr) return;
    driverInUse().serviceWindow();
}

void applyDisplayMode() {
    if (activeMode.height == pendingMode.height && activeMode.width == pendingMode.width &&
        activeMode.trueColor == pendingMode.trueColor && activeMode.interlace == pendingMode.interlace)
        return;
    if (deviceOpen == 1 && primarySurface != nullptr && backSurface != nullptr) {
        platform::DisplayDriver& driver = driverInUse();
        // Conversion writes just the active width from the left edge, so going from 640 to 320
        // columns would otherwise leave old pixels on the right.
        lastResult = driver.colorFill(primarySurface, 0);
        lastResult = driver.colorFill(backSurface, 0);
    }
    // This must come before presentFrame, which converts by activeMode.
    activeMode = pendingMode;
    presentFrame();
}

}  // namespace orvex
