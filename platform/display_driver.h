// The display driver: the screen operations the display logic needs, modelled on
// the first DirectDraw interfaces (a device object, a primary surface fronting a
// flip chain with one back buffer) and returning DirectDraw-style result codes.
// Every backend (headless, and later desktop or DirectDraw ones) implements it;
// the device logic in display/ is written once against it.
#pragma once

#include <cstdint>

namespace orvex::platform {

// Result codes: DD_OK is success, DDERR_SURFACELOST is the one failure the
// presentation tells apart; any other non-zero result is a failure.
inline constexpr int32_t DD_OK = 0;
inline constexpr int32_t DDERR_SURFACELOST = static_cast<int32_t>(0x887601C2u);
inline constexpr int32_t DDERR_GENERIC = static_cast<int32_t>(0x80004005u);
inline constexpr int32_t DDENUMRET_OK = 1;

// Flags the display logic passes, with their DirectDraw values.
inline constexpr uint32_t DDSD_CAPS = 0x1;
inline constexpr uint32_t DDSD_BACKBUFFERCOUNT = 0x20;
inline constexpr uint32_t DDSCAPS_COMPLEX = 0x8;
inline constexpr uint32_t DDSCAPS_FLIP = 0x10;
inline constexpr uint32_t DDSCAPS_PRIMARYSURFACE = 0x200;
inline constexpr uint32_t DDSCAPS_BACKBUFFER = 0x4;
inline constexpr uint32_t DDSCL_FULLSCREEN = 0x1;
inline constexpr uint32_t DDSCL_EXCLUSIVE = 0x10;
inline constexpr uint32_t DDLOCK_WAIT = 0x1;
inline constexpr uint32_t DDLOCK_WRITEONLY = 0x20;
inline constexpr uint32_t DDFLIP_WAIT = 0x1;
inline constexpr uint32_t DDPF_RGB = 0x40;

// The fields of DirectDraw's surface description that the display logic sets or
// reads. A backend that talks to DirectDraw copies them into and out of the real
// 108-byte record.
struct SurfaceDesc {
    uint32_t size;             // 108, as DirectDraw's record
    uint32_t flags;            // which request fields are meaningful (DDSD_*)
    uint32_t width;            // pixels
    uint32_t height;           // rows
    int32_t pitch;             // lPitch: bytes from one row's start to the next
    uint32_t backBufferCount;  // requested back buffers
    void* surface;             // lpSurface: top-left pixel after a lock
    uint32_t caps;             // ddsCaps.dwCaps (DDSCAPS_*)
    uint32_t pixelFlags;       // ddpfPixelFormat.dwFlags (DDPF_RGB)
    uint32_t rgbBitCount;      // 16 or 32 for the RGB modes the display uses
    uint32_t redMask;
    uint32_t greenMask;
    uint32_t blueMask;
};

// Opaque objects owned by the backend that created them.
struct DisplayDevice;
struct DisplaySurface;

// Called once per offered display mode; returns DDENUMRET_OK to go on.
using DisplayModeCallback = int32_t (*)(const SurfaceDesc& mode, void* context);

class DisplayDriver {
public:
    virtual ~DisplayDriver() = default;

    // DirectDrawCreate: a device object on the default display; on failure
    // *device is left null.
    virtual int32_t createDevice(DisplayDevice** device) = 0;
    // EnumDisplayModes: calls back once per offered mode.
    virtual int32_t enumDisplayModes(DisplayDevice* device, uint32_t flags, DisplayModeCallback callback,
                                     void* context) = 0;
    virtual int32_t setCooperativeLevel(DisplayDevice* device, void* window, uint32_t flags) = 0;
    virtual int32_t setDisplayMode(DisplayDevice* device, uint32_t width, uint32_t height, uint32_t bitsPerPixel) = 0;
    // CreateSurface with a primary-surface request of one back buffer.
    virtual int32_t createSurface(DisplayDevice* device, SurfaceDesc& desc, DisplaySurface** primary) = 0;
    // GetAttachedSurface with DDSCAPS_BACKBUFFER.
    virtual int32_t getAttachedSurface(DisplaySurface* primary, uint32_t caps, DisplaySurface** attached) = 0;
    // Blt with DDBLT_COLORFILL over the whole surface.
    virtual int32_t colorFill(DisplaySurface* surface, uint32_t color) = 0;
    // Lock of the whole surface: fills desc's surface, pitch, size and pixel format.
    virtual int32_t lock(DisplaySurface* surface, SurfaceDesc& desc, uint32_t flags) = 0;
    virtual int32_t unlock(DisplaySurface* surface, const SurfaceDesc* desc) = 0;
    // Shows the back buffer; the two surfaces exchange roles.
    virtual int32_t flip(DisplaySurface* primary, DisplaySurface* target, uint32_t flags) = 0;
    virtual int32_t restore(DisplaySurface* surface) = 0;
    virtual void releaseSurface(DisplaySurface* surface) = 0;
    virtual void releaseDevice(DisplayDevice* device) = 0;
    // Between frames (once per field while nothing is presented): a driver
    // whose window can be resized or uncovered draws the frame it shows
    // again where the window asked for it. Changes no surface.
    virtual void serviceWindow() {}
};

}  // namespace orvex::platform
