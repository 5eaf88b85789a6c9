// The headless display driver, the default in every build: a flip chain of two
// in-memory 640 x 480 surfaces that exchange roles on each flip. The modes it
// offers, the result of every operation and a lost surface can be set up for
// tests; the shown surface stays readable, every operation is recorded, and each
// shown frame can be written to a folder as a numbered PNG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/display_driver.h"
#include "platform/frame_capture.h"
#include "platform/memory_surfaces.h"

namespace orvex::platform {

class HeadlessDisplay final : public DisplayDriver {
public:
    static constexpr uint32_t kWidth = MemorySurfaces::kWidth;
    static constexpr uint32_t kHeight = MemorySurfaces::kHeight;

    // Which display modes the enumeration offers.
    enum class ModeSet {
        Both,            // 640 x 480 RGB at 16 and at 32 bits (and a few others)
        Only16,          // 640 x 480 RGB at 16 bits only
        Only32,          // 640 x 480 RGB at 32 bits only
        Neither,         // 640 x 480 only palettised and at 24 bits
        OtherSizesOnly,  // 16 and 32 bits, but never at 640 x 480
    };

    // The operations whose result can be forced.
    enum class Op {
        CreateDevice,
        EnumDisplayModes,
        SetCooperativeLevel,
        SetDisplayMode,
        CreateSurface,
        GetAttachedSurface,
        ColorFill,
        Lock,
        Unlock,
        Flip,
        Restore,
        Count
    };

    HeadlessDisplay();
    ~HeadlessDisplay() override;

    // Back to the start-up configuration: both modes offered, no forced results,
    // a 32-bit desktop, X1R5G5B5 masks, no pitch padding, no capture, nothing
    // recorded, no frames counted, no objects held.
    void reset();

    // --- configuration ---
    void setOfferedModes(ModeSet set);
    void setOfferedModes(const std::vector<SurfaceDesc>& modes);
    // The depth of the surfaces when no display mode was set (the desktop's).
    void setDesktopBits(uint32_t bits);
    // Report 16-bit surfaces as R5G6B5 instead of X1R5G5B5.
    void setRgb565(bool rgb565);
    // Extra bytes at the end of every surface row (the pitch grows by this).
    void setPitchPadding(uint32_t bytes);
    // Every later call of op returns result (DD_OK lifts it).
    void setResult(Op op, int32_t result);
    // The next lock reports a lost surface, and so does every lock until a restore.
    void loseSurfaceOnce();
    // Folder for the numbered PNG of every shown frame; null or empty stops it.
    // Returns false (and stops capturing) when the folder cannot be used.
    bool setCaptureDir(const char* folder);
    const std::string& captureDir() const { return capture.dir(); }

    // --- inspection ---
    uint64_t framesShown() const { return flipCount; }
    // serviceWindow calls so far (there is no window: they only count).
    uint64_t windowServices() const { return serviceCount; }
    // Operations in call order (the latest 4096), e.g. "lock(back,0x21)",
    // "release(primary)".
    std::vector<std::string> calls() const;
    void clearCalls();
    int liveDevices() const;
    bool flipChainHeld() const { return chain.held(); }
    uint32_t bitsPerPixel() const { return chain.bits(); }
    int32_t pitch() const { return chain.pitch(); }
    // The pixel values as stored (16 or 32 bits) of the surface shown at the
    // moment (front) and of the back buffer. The memory stays readable after
    // the flip chain is released, holding the last frames.
    uint32_t frontPixel(uint32_t x, uint32_t y) const;
    uint32_t backPixel(uint32_t x, uint32_t y) const;
    // The same as 8-bit R, G, B in 0xRRGGBB, expanded from the reported masks.
    uint32_t frontRgb(uint32_t x, uint32_t y) const;
    const uint8_t* frontBytes() const;
    const uint8_t* backBytes() const;

    // --- DisplayDriver ---
    int32_t createDevice(DisplayDevice** device) override;
    int32_t enumDisplayModes(DisplayDevice* device, uint32_t flags, DisplayModeCallback callback,
                             void* context) override;
    int32_t setCooperativeLevel(DisplayDevice* device, void* window, uint32_t flags) override;
    int32_t setDisplayMode(DisplayDevice* device, uint32_t width, uint32_t height, uint32_t bitsPerPixel) override;
    int32_t createSurface(DisplayDevice* device, SurfaceDesc& desc, DisplaySurface** primary) override;
    int32_t getAttachedSurface(DisplaySurface* primary, uint32_t caps, DisplaySurface** attached) override;
    int32_t colorFill(DisplaySurface* surface, uint32_t color) override;
    int32_t lock(DisplaySurface* surface, SurfaceDesc& desc, uint32_t flags) override;
    int32_t unlock(DisplaySurface* surface, const SurfaceDesc* desc) override;
    int32_t flip(DisplaySurface* primary, DisplaySurface* target, uint32_t flags) override;
    int32_t restore(DisplaySurface* surface) override;
    void releaseSurface(DisplaySurface* surface) override;
    void releaseDevice(DisplayDevice* device) override;
    void serviceWindow() override { ++serviceCount; }

private:
    struct Device {
        bool alive = false;
    };
    using Surface = MemorySurfaces::Surface;
    struct Call {
        Op op;
        const char* what;  // operation name for ops without an Op (release)
        const char* target;
        uint64_t a, b, c;
    };

    static constexpr int kMaxDevices = 4;
    static constexpr size_t kMaxCalls = 4096;

    Device* deviceOf(DisplayDevice* d);
    int32_t forced(Op op) const { return forcedResult[static_cast<int>(op)]; }
    void record(Op op, const char* what, const char* target, uint64_t a = 0, uint64_t b = 0, uint64_t c = 0);

    std::vector<SurfaceDesc> modes;
    int32_t forcedResult[static_cast<int>(Op::Count)] = {};
    uint32_t desktopBits = 32;
    uint32_t displayBits = 0;  // set by setDisplayMode; 0: desktop depth
    bool rgb565 = false;
    uint32_t pitchPadding = 0;
    bool loseNextLock = false;

    Device devices[kMaxDevices];
    MemorySurfaces chain;

    uint64_t flipCount = 0;
    uint64_t serviceCount = 0;
    Call callLog[kMaxCalls];
    size_t callCount = 0;  // calls recorded; callLog keeps the latest kMaxCalls

    FrameCapture capture;
};

// The process-wide headless driver (the default display driver).
HeadlessDisplay& headlessDisplay();

// Frames the headless driver has shown since start-up (or its last reset).
uint64_t headlessFramesShown();

}  // namespace orvex::platform
