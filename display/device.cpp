/*
 * Finds out whether the driver offers 640 x 480 RGB at 16 or 32 bits, then builds and tears down a
 * full-screen flip chain of a primary surface and one back buffer. The probe keeps only its two
 * mode flags; opening reads the 16-bit one, so it has to run after the probe for a display mode to
 * be set. Creation steps leave their result in lastResult, and a failed one ends in a shared path
 * that releases whatever is held by then.
 */
#include "display/device.h"

#include "gpu/trace.h"
#include "platform/backends.h"
#include "platform/message_box.h"

namespace orvex {

int32_t deviceOpen;
int32_t mode16Available;
int32_t mode32Available;

platform::DisplayDevice* directDraw;
platform::DisplaySurface* primarySurface;
platform::DisplaySurface* backSurface;
platform::DisplayDriver* displayDriverInUse;
platform::SurfaceDesc surfaceDesc;
int32_t lastResult;

namespace {
constexpr char kInitFailText[] = "Direct Draw init fail!";
constexpr char kNoModesText[] = "Your DirectX driver do not support 16 and 32 bits per pixel color modes";
}  // namespace

// Unsuitable modes also return DDENUMRET_OK, which keeps the enumeration going, so one pass can
// set both flags.
int32_t displayModeCallback(const platform::SurfaceDesc& mode, void*) {
    if ((mode.pixelFlags & platform::DDPF_RGB) == 0 || mode.width != 640 || mode.height != 480)
        return platform::DDENUMRET_OK;
    if (mode.rgbBitCount == 32) mode32Available = 1;
    if (mode.rgbBitCount == 16) mode16Available = 1;
    return platform::DDENUMRET_OK;
}

void releaseDisplay() {
    if (directDraw == nullptr) return;
    // Objects are released through the driver that created them, even if another
    // driver has been installed since.
    platform::DisplayDriver& driver = displayDriverInUse != nullptr ? *displayDriverInUse : platform::displayDriver();
    // Surfaces go before the device that created them, and each pointer is cleared so that a
    // repeated call or a later null test finds nothing held.
    if (backSurface != nullptr) {
        driver.releaseSurface(backSurface);
        backSurface = nullptr;
    }
    if (primarySurface != nullptr) {
        driver.releaseSurface(primarySurface);
        primarySurface = nullptr;
    }
    driver.releaseDevice(directDraw);
    directDraw = nullptr;
}

void reportDisplayFailure(int32_t result) {
    // The device is given up before the message box appears, so a full-screen display no longer
    // holds the screen.
    releaseDisplay();
    gpuTrace(0, "DirectDraw Init FAILED: %d", static_cast<int>(result & 0xFFFF));
    platform::showMessageBox(kInitFailText);
}

int32_t probeDisplayModes() {
    // A probe while a device is open would overwrite its device object and lose
    // the flip chain; the open device is closed first instead.
    if (directDraw != nullptr) {
        releaseDisplay();
        // releaseDisplay leaves deviceOpen alone, so it is cleared here.
        deviceOpen = 0;
    }
    platform::DisplayDriver& driver = platform::displayDriver();
    displayDriverInUse = &driver;
    directDraw = nullptr;
    lastResult = driver.createDevice(&directDraw);
    if (lastResult != platform::DD_OK) {
        // With the pointer null, releaseDisplay returns at once and never releases a device that
        // was not created.
        directDraw = nullptr;
        reportDisplayFailure(lastResult);
        return -1;
    }
    driver.enumDisplayModes(directDraw, 0, displayModeCallback, nullptr);
    driver.releaseDevice(directDraw);
    directDraw = nullptr;
    if (mode16Available == 0 && mode32Available == 0) platform::showMessageBox(kNoModesText);
    return 0;
}

int32_t openDisplay(void* window) {
    // Opening again without a close first gives up the earlier flip chain, so
    // that no object is left behind unreferenced.
    if (directDraw != nullptr) {
        releaseDisplay();
        deviceOpen = 0;
    }
    platform::DisplayDriver& driver = platform::displayDriver();
    displayDriverInUse = &driver;

    lastResult = driver.createDevice(&directDraw);
    if (lastResult != platform::DD_OK) {
        directDraw = nullptr;
        reportDisplayFailure(lastResult);
        return -1;
    }
    lastResult = driver.setCooperativeLevel(directDraw, window, platform::DDSCL_EXCLUSIVE | platform::DDSCL_FULLSCREEN);
    if (lastResult != platform::DD_OK) {
        reportDisplayFailure(lastResult);
        return -1;
    }
    // 16 bits wins when both depths were found, the same order convertDisplayArea tests them in.
    if (mode16Available == 1) {
        lastResult = driver.setDisplayMode(directDraw, 640, 480, 16);
        if (lastResult != platform::DD_OK) {
            reportDisplayFailure(lastResult);
            return -1;
        }
    }
    surfaceDesc.size = 108;
    // The flags name the fields that count in this request: caps and backBufferCount.
    surfaceDesc.flags = platform::DDSD_CAPS | platform::DDSD_BACKBUFFERCOUNT;
    surfaceDesc.caps = platform::DDSCAPS_PRIMARYSURFACE | platform::DDSCAPS_FLIP | platform::DDSCAPS_COMPLEX;
    surfaceDesc.backBufferCount = 1;
    lastResult = driver.createSurface(directDraw, surfaceDesc, &primarySurface);
    if (lastResult != platform::DD_OK) {
        primarySurface = nullptr;
        reportDisplayFailure(lastResult);
        return -1;
    }
    // The back buffer comes with the primary surface's chain and is looked up, not created.
    lastResult = driver.getAttachedSurface(primarySurface, platform::DDSCAPS_BACKBUFFER, &backSurface);
    if (lastResult != platform::DD_OK) {
        backSurface = nullptr;
        reportDisplayFailure(lastResult);
        return -1;
    }
    // A failed fill does not stop the opening; lastResult ends up with the second fill's result.
    lastResult = driver.colorFill(primarySurface, 0);
    lastResult = driver.colorFill(backSurface, 0);
    deviceOpen = 1;
    return 0;
}

int32_t closeDisplay() {
    // Closing twice, or without an open device, changes nothing.
    if (deviceOpen == 1) {
        releaseDisplay();
        deviceOpen = 0;
    }
    return 0;
}

}  // namespace orvex
