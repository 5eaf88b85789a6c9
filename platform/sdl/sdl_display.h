// The SDL display driver for Linux desktops: the flip chain is two in-memory
// 640 x 480 surfaces, as in the headless driver, and every flip uploads the
// surface it shows to a streaming texture and presents it. Where SDL would
// render in software, the frame skips the texture: on an X11 display with
// MIT-SHM it is widened straight into a shared-memory image of the window and
// handed to the X server without waiting for it, on a thread of the window's
// own (shm_window.h; ORVEX_SDL_SHM=caller keeps it on the caller's thread,
// ORVEX_SDL_SHM=0 turns it off), elsewhere it goes into SDL's window surface. The picture
// goes into the host's own
// window when GPUopen is handed an X11 window id, otherwise in a resizable
// window of its own titled "Orvex GPU" (full screen with ORVEX_FULLSCREEN=1).
// The picture is scaled to the window with its 4:3 aspect kept, and drawn
// again from the primary surface when the window is resized or uncovered
// between frames (serviceWindow; the shared-memory thread looks by itself).
// 16-bit surfaces are X1R5G5B5, 32-bit ones X8R8G8B8.
// ORVEX_DISPLAY=sdl chooses it (platform/backends.cpp) where SDL finds a video
// device. Shown frames can be written as numbered PNG files, as the headless
// driver does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/display_driver.h"
#include "platform/frame_capture.h"
#include "platform/memory_surfaces.h"
#include "platform/sdl/shm_window.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Surface;

namespace orvex::platform {

class SdlDisplay final : public DisplayDriver {
public:
    static constexpr uint32_t kWidth = MemorySurfaces::kWidth;
    static constexpr uint32_t kHeight = MemorySurfaces::kHeight;

    SdlDisplay();
    ~SdlDisplay() override;

    // Folder for the numbered PNG of every shown frame; null or empty stops it.
    // Returns false (and stops capturing) when the folder cannot be used.
    bool setCaptureDir(const char* folder);

    // --- inspection ---
    uint64_t framesShown() const { return flipCount; }
    // Frames put into the window through shared memory: fewer than flipped
    // where the window's thread left out frames that a newer one superseded
    // before it got to them.
    uint64_t framesPutThroughSharedMemory() const { return shm.framesPut(); }
    bool deviceHeld() const { return window != nullptr; }
    bool windowClosed() const { return closedByUser; }
    // Whether the picture goes into the host's window rather than our own.
    bool drawsIntoHostWindow() const { return hostWindow; }
    // Whether frames go into SDL's window surface, without a renderer.
    bool drawsIntoWindowSurface() const { return windowSurface && !shm.isOpen(); }
    // Whether frames go to the X server through shared-memory images.
    bool drawsThroughSharedMemory() const { return shm.isOpen(); }
    // Whether those frames are widened and handed over on a thread of their own.
    bool showsOnOwnThread() const { return shm.onOwnThread(); }
    // Returns once the window shows every frame flipped so far (frames
    // through shared memory reach the X server after the flip returns).
    void waitUntilShown() { shm.finish(); }
    // The window drawn into, null without a device.
    SDL_Window* sdlWindow() const { return window; }
    uint32_t bitsPerPixel() const { return chain.bits(); }
    // The window's pixels as 0xAARRGGBB, kWidth x kHeight: read back from the
    // renderer after drawing the shown surface's texture again, from the
    // window's surface where there is no renderer, or from the X server for
    // frames through shared memory. False when no flip chain is
    // held, the window is of another size or nothing can be read back.
    bool readWindowPixels(std::vector<uint32_t>& argb);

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
    // Takes the window's events in (at most every 50 ms) and draws the frame
    // shown again where the window was resized or uncovered since; through
    // shared memory on a thread of its own, that thread does it by itself.
    void serviceWindow() override;

private:
    struct Device {
        bool alive = false;
    };
    using Surface = MemorySurfaces::Surface;

    bool deviceAlive(DisplayDevice* d) const;
    void destroyChain();
    bool openOwnWindow();
    void openSharedMemory();
    bool followHostWindowSize();
    void noteWindowSystem();
    void hearExposures();
    bool eventsMayWait();
    bool pumpEvents();
    void show(int buffer);
    void presentTexture();
    void showOnWindowSurface(int buffer);
    void writeFrame(int buffer, void* pixels, int pitch);

    Device device;
    uint32_t displayBits = 0;  // set by setDisplayMode; 0: the desktop's 32 bits
    MemorySurfaces chain;

    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    // Without a renderer: frames go into the window's surface, through frame
    // (640 x 480 X8R8G8B8) when the window is of another size or format.
    bool windowSurface = false;
    SDL_Surface* frame = nullptr;
    // Without a renderer, on X11 with MIT-SHM: frames go this way instead.
    ShmWindow shm;
    uint32_t windowId = 0;
    bool closedByUser = false;
    bool hostWindow = false;
    bool videoSharedWithHost = false;  // SDL's video ran before our device started it
    void* sdlX11 = nullptr;            // SDL's X11 Display, where it has one
    uint64_t lastPump = 0;             // SDL_GetTicks64() of the last pump
    uint64_t lastLook = 0;             // and of the last look at SDL's connection
    uint64_t lastSizeCheck = 0;        // and of the last look at the host's window's size between frames

    uint64_t flipCount = 0;
    FrameCapture capture;
};

// The process-wide SDL driver.
SdlDisplay& sdlDisplay();

// Whether SDL can start its video subsystem here (a display to open windows
// on). Checked once; later calls give the same answer.
bool sdlVideoAvailable();
// Why it cannot, once sdlVideoAvailable() said no.
const std::string& sdlVideoProblem();

}  // namespace orvex::platform
