#include "platform/sdl/sdl_display.h"

#include <SDL.h>
#if defined(ORVEX_SDL_X11)
#  include <SDL_syswm.h>
#  include <X11/Xlib.h>
#  include <poll.h>
#  include <sched.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "display/converters.h"

namespace orvex::platform {

namespace {

constexpr char kWindowTitle[] = "Orvex GPU";

SurfaceDesc rgbMode(uint32_t bits) {
    SurfaceDesc d{};
    d.size = 108;
    d.width = SdlDisplay::kWidth;
    d.height = SdlDisplay::kHeight;
    d.pixelFlags = DDPF_RGB;
    d.rgbBitCount = bits;
    return d;
}

// SDL turns SIGINT and SIGTERM into quit events by default, which would keep a
// host from being stopped; the plug-in leaves signals to the host.
void startVideo(int& result) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    result = SDL_InitSubSystem(SDL_INIT_VIDEO);
}

// Gives the video subsystem back; when nothing else in the process uses SDL,
// SDL is shut down whole, so that its hints and buffers do not outlive a
// plug-in that is unloaded.
void stopVideo() {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

std::string videoError;

}  // namespace

const std::string& sdlVideoProblem() { return videoError; }

bool sdlVideoAvailable() {
    static int state = -1;
    if (state >= 0) return state == 1;
    state = 0;
    // Without a display server SDL would settle on its invisible offscreen
    // driver; that counts as no display unless SDL_VIDEODRIVER asks for it.
    const char* requested = std::getenv("SDL_VIDEODRIVER");
    const bool explicitDriver = requested != nullptr && *requested != '\0';
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!explicitDriver && (x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) {
        videoError = "neither DISPLAY nor WAYLAND_DISPLAY is set";
        return false;
    }
    int result = -1;
    startVideo(result);
    if (result != 0) {
        videoError = SDL_GetError();
        return false;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    const bool invisible = driver == nullptr || SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0;
    stopVideo();
    if (invisible && !explicitDriver) {
        videoError = std::string("SDL found only its \"") + (driver != nullptr ? driver : "none") + "\" video driver";
        return false;
    }
    state = 1;
    return true;
}

SdlDisplay::SdlDisplay() { capture.setDirFromEnvironment(); }

SdlDisplay::~SdlDisplay() {
    // A host that exits with the device open still gets its window closed.
    if (window != nullptr) releaseDevice(reinterpret_cast<DisplayDevice*>(&device));
}

bool SdlDisplay::setCaptureDir(const char* folder) { return capture.setDir(folder); }

bool SdlDisplay::deviceAlive(DisplayDevice* d) const {
    return d == reinterpret_cast<const DisplayDevice*>(&device) && device.alive;
}

int32_t SdlDisplay::createDevice(DisplayDevice** out) {
    if (out == nullptr) return DDERR_GENERIC;
    *out = nullptr;
    // One device at a time: it owns the one window.
    if (device.alive) return DDERR_GENERIC;
    videoSharedWithHost = SDL_WasInit(SDL_INIT_VIDEO) != 0;
    int started = -1;
    startVideo(started);
    if (started != 0) {
        std::fprintf(stderr, "orvex: SDL video cannot start: %s\n", SDL_GetError());
        return DDERR_GENERIC;
    }
    // Hidden until the host's window is taken over, so that the mode probe at
    // start-up opens nothing visible.
    if (!openOwnWindow()) {
        stopVideo();
        return DDERR_GENERIC;
    }
    closedByUser = false;
    displayBits = 0;
    device.alive = true;
    *out = reinterpret_cast<DisplayDevice*>(&device);
    return DD_OK;
}

int32_t SdlDisplay::enumDisplayModes(DisplayDevice* d, uint32_t, DisplayModeCallback callback, void* context) {
    if (!deviceAlive(d) || callback == nullptr) return DDERR_GENERIC;
    // The window takes any depth: the texture converts.
    const SurfaceDesc modes[] = {rgbMode(16), rgbMode(32)};
    for (const SurfaceDesc& m : modes)
        if (callback(m, context) != DDENUMRET_OK) break;
    return DD_OK;
}

bool SdlDisplay::openOwnWindow() {
    window = SDL_CreateWindow(kWindowTitle, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, kWidth, kHeight,
                              SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    if (window == nullptr) {
        std::fprintf(stderr, "orvex: cannot open the SDL window: %s\n", SDL_GetError());
        return false;
    }
    windowId = SDL_GetWindowID(window);
    hostWindow = false;
    noteWindowSystem();
    return true;
}

// On X11 the host's handle is its window's id: the picture goes into that
// window. Anything else, or a window SDL cannot take, leaves the driver's own
// window, which is shown now.
int32_t SdlDisplay::setCooperativeLevel(DisplayDevice* d, void* hostHandle, uint32_t) {
    if (!deviceAlive(d)) return DDERR_GENERIC;
    if (hostHandle != nullptr && !hostWindow && !chain.held()) {
        const char* driver = SDL_GetCurrentVideoDriver();
        if (driver != nullptr && SDL_strcmp(driver, "x11") == 0) {
            destroyChain();
            SDL_DestroyWindow(window);
            window = SDL_CreateWindowFrom(hostHandle);
            if (window != nullptr) {
                windowId = SDL_GetWindowID(window);
                hostWindow = true;
                noteWindowSystem();
                hearExposures();
            } else {
                std::fprintf(stderr, "orvex: cannot draw into the host's window (%s); using a window of our own\n",
                             SDL_GetError());
                if (!openOwnWindow()) return DDERR_GENERIC;
            }
        } else {
            std::fprintf(stderr, "orvex: the host's window handle means nothing to SDL's \"%s\" video driver; using a "
                                 "window of our own\n",
                         driver != nullptr ? driver : "none");
        }
    }
    if (!hostWindow) SDL_ShowWindow(window);
    const char* fullscreen = std::getenv("ORVEX_FULLSCREEN");
    if (fullscreen != nullptr && SDL_strcmp(fullscreen, "1") == 0 &&
        SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0)
        std::fprintf(stderr, "orvex: full screen is not available (%s); staying in a window\n", SDL_GetError());
    pumpEvents();
    return DD_OK;
}

int32_t SdlDisplay::setDisplayMode(DisplayDevice* d, uint32_t width, uint32_t height, uint32_t bits) {
    if (!deviceAlive(d)) return DDERR_GENERIC;
    if (width != kWidth || height != kHeight || (bits != 16 && bits != 32)) return DDERR_GENERIC;
    displayBits = bits;
    return DD_OK;
}

int32_t SdlDisplay::createSurface(DisplayDevice* d, SurfaceDesc&, DisplaySurface** out) {
    if (out == nullptr) return DDERR_GENERIC;
    *out = nullptr;
    if (!deviceAlive(d) || chain.held()) return DDERR_GENERIC;
    const uint32_t bits = displayBits != 0 ? displayBits : 32;
    if (renderer == nullptr && !windowSurface) {
        // A flip waits for the vertical blank, as a DirectDraw flip with its
        // wait flag does.
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_PRESENTVSYNC);
        // SDL's software renderer would draw the texture into the window's
        // surface and hand that to the window: writing the frame into the
        // surface ourselves saves the texture and its copy.
        SDL_RendererInfo info{};
        if (renderer == nullptr || (SDL_GetRendererInfo(renderer, &info) == 0 && info.name != nullptr &&
                                    SDL_strcmp(info.name, "software") == 0)) {
            if (renderer != nullptr) SDL_DestroyRenderer(renderer);
            renderer = nullptr;
            windowSurface = true;
        } else {
            // However the window is sized, the 640 x 480 picture fills as much
            // of it as keeps its aspect, centred, with black bars beside or above.
            SDL_RenderSetLogicalSize(renderer, kWidth, kHeight);
        }
    }
    if (windowSurface && !shm.isOpen()) openSharedMemory();
    if (windowSurface && !shm.isOpen()) {
        if (frame == nullptr) frame = SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_RGB888);
        if (frame == nullptr || SDL_GetWindowSurface(window) == nullptr) {
            std::fprintf(stderr, "orvex: cannot draw into the SDL window: %s\n", SDL_GetError());
            return DDERR_GENERIC;
        }
    } else if (!windowSurface) {
        if (texture != nullptr) SDL_DestroyTexture(texture);
        // Always X8R8G8B8, the window's own format: SDL then copies the
        // texture to the window without converting pixel by pixel, which costs
        // it many times what widening 16-bit surfaces here does.
        texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, kWidth, kHeight);
        if (texture == nullptr) {
            std::fprintf(stderr, "orvex: cannot create an SDL texture: %s\n", SDL_GetError());
            return DDERR_GENERIC;
        }
    }
    // Surfaces of X1R5G5B5 or X8R8G8B8, with unpadded rows; new memory, so
    // nothing may still be reading the old, or read it later to draw the
    // window again.
    shm.finish();
    shm.forgetShown();
    chain.create(bits, false, 0);
    *out = reinterpret_cast<DisplaySurface*>(&chain.primary);
    return DD_OK;
}

int32_t SdlDisplay::getAttachedSurface(DisplaySurface* surface, uint32_t caps, DisplaySurface** attached) {
    if (attached == nullptr) return DDERR_GENERIC;
    *attached = nullptr;
    if (chain.surfaceOf(surface) != &chain.primary || caps != DDSCAPS_BACKBUFFER) return DDERR_GENERIC;
    chain.back.alive = true;
    *attached = reinterpret_cast<DisplaySurface*>(&chain.back);
    return DD_OK;
}

int32_t SdlDisplay::colorFill(DisplaySurface* surface, uint32_t color) {
    Surface* s = chain.surfaceOf(surface);
    if (s == nullptr) return DDERR_GENERIC;
    shm.waitUntilUnused(chain.bytes(s->buffer));
    chain.fill(*s, color);
    // The primary surface is what the window shows.
    if (s == &chain.primary) show(chain.primary.buffer);
    return DD_OK;
}

int32_t SdlDisplay::lock(DisplaySurface* surface, SurfaceDesc& desc, uint32_t) {
    Surface* s = chain.surfaceOf(surface);
    if (s == nullptr) return DDERR_GENERIC;
    // A frame shown from this memory may still be on its way to the window:
    // the lock waits for it, as a lock of a surface in use waits.
    shm.waitUntilUnused(chain.bytes(s->buffer));
    chain.describe(*s, desc);
    return DD_OK;
}

int32_t SdlDisplay::unlock(DisplaySurface* surface, const SurfaceDesc*) {
    return chain.surfaceOf(surface) != nullptr ? DD_OK : DDERR_GENERIC;
}

int32_t SdlDisplay::flip(DisplaySurface* surface, DisplaySurface*, uint32_t) {
    if (chain.surfaceOf(surface) != &chain.primary) return DDERR_GENERIC;
    chain.flip();
    ++flipCount;
    show(chain.primary.buffer);
    if (capture.active()) capture.write(chain, chain.primary.buffer, flipCount);
    return DD_OK;
}

// The surfaces live in ordinary memory and are never lost.
int32_t SdlDisplay::restore(DisplaySurface* surface) { return chain.surfaceOf(surface) != nullptr ? DD_OK : DDERR_GENERIC; }

void SdlDisplay::releaseSurface(DisplaySurface* surface) {
    Surface* s = chain.surfaceOf(surface);
    if (s == nullptr) return;
    s->alive = false;
}

// On X11, frames can go to the server through shared memory without waiting
// for it, widened on a thread of the window's own where the process may run
// on two processors or more (ORVEX_SDL_SHM=caller, or a single processor: on
// the caller's); where they cannot (no MIT-SHM, a remote display, another
// pixel format), one line says why and SDL's window surface takes them.
void SdlDisplay::openSharedMemory() {
#if defined(ORVEX_SDL_X11)
    const char* wanted = std::getenv("ORVEX_SDL_SHM");
    if (wanted != nullptr && SDL_strcmp(wanted, "0") == 0) return;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
    std::string why;
    // A thread pays only where it can run beside the caller's: on a single
    // processor it would take the caller's time right after each flip.
    cpu_set_t processors;
    CPU_ZERO(&processors);
    const bool beside = sched_getaffinity(0, sizeof processors, &processors) == 0 && CPU_COUNT(&processors) >= 2;
    const bool ownThread = beside && (wanted == nullptr || SDL_strcmp(wanted, "caller") != 0);
    if (!shm.open(DisplayString(info.info.x11.display), static_cast<uint32_t>(info.info.x11.window), ownThread, why))
        std::fprintf(stderr, "orvex: frames go through SDL's window surface: %s\n", why.c_str());
#endif
}

void SdlDisplay::destroyChain() {
    shm.close();
    if (texture != nullptr) SDL_DestroyTexture(texture);
    texture = nullptr;
    if (renderer != nullptr) SDL_DestroyRenderer(renderer);
    renderer = nullptr;
    if (frame != nullptr) SDL_FreeSurface(frame);
    frame = nullptr;
    windowSurface = false;
}

void SdlDisplay::releaseDevice(DisplayDevice* d) {
    if (!deviceAlive(d)) return;
    device.alive = false;
    // Surfaces still held lose their window; their memory stays as it is.
    chain.primary.alive = false;
    chain.back.alive = false;
    destroyChain();
    // The host's own window stays: SDL gives a window it did not create back
    // without destroying it.
    SDL_DestroyWindow(window);
    window = nullptr;
    windowId = 0;
    hostWindow = false;
    sdlX11 = nullptr;
    stopVideo();
}

// SDL's pump reads its X11 connection, walks its queue and more: tens of
// microseconds a frame, even when nothing happened. So a frame looks at most
// every 50 ms whether SDL's connection has anything to read or its queue
// holds anything, and pumps only then, though at least once a second (SDL
// keeps the screen saver away from its pump). A closed window is noticed
// within 50 ms.
bool SdlDisplay::eventsMayWait() {
#if defined(ORVEX_SDL_X11)
    const uint64_t now = SDL_GetTicks64();
    if (sdlX11 == nullptr || now - lastPump >= 1000) {
        lastPump = lastLook = now;
        return true;
    }
    if (now - lastLook < 50) return false;
    lastLook = now;
    auto* x11 = static_cast<Display*>(sdlX11);
    pollfd readable{ConnectionNumber(x11), POLLIN, 0};
    if (XEventsQueued(x11, QueuedAlready) == 0 && poll(&readable, 1, 0) == 0 &&
        SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_FALSE)
        return false;
    lastPump = now;
#endif
    return true;
}

// SDL's own X11 connection, where the window is on X11.
void SdlDisplay::noteWindowSystem() {
    sdlX11 = nullptr;
#if defined(ORVEX_SDL_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window != nullptr && SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11)
        sdlX11 = info.info.x11.display;
#endif
}

// SDL does not ask to hear of a host's window being uncovered. Where its
// connection is ours alone, it is asked to (event masks belong to each
// connection: the host's own stays as it is), so that its pump reports it.
void SdlDisplay::hearExposures() {
#if defined(ORVEX_SDL_X11)
    if (videoSharedWithHost || sdlX11 == nullptr) return;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attributes) == 0) return;
    XSelectInput(info.info.x11.display, info.info.x11.window, attributes.your_event_mask | ExposureMask);
#endif
}

// True where SDL reported that our window changed its size or was uncovered,
// so that its picture is to be drawn again.
bool SdlDisplay::pumpEvents() {
    // The host's window and its events are the host's. A host that runs SDL
    // itself reads SDL's queue: we leave it alone. Where SDL runs for us
    // alone, what SDL's connection hears of the host's window is taken in
    // (for its resizes and exposures) and dropped, so that it does not pile
    // up unread.
    if ((hostWindow && videoSharedWithHost) || !eventsMayWait()) return false;
    // One pump, then the queue taken as it is (each SDL_PollEvent would
    // pump again).
    SDL_PumpEvents();
    bool redraw = false;
    SDL_Event event;
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
        const bool ours = event.type == SDL_WINDOWEVENT && event.window.windowID == windowId;
        if (ours && (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || event.window.event == SDL_WINDOWEVENT_EXPOSED))
            redraw = true;
        if (hostWindow) continue;
        const bool closing = event.type == SDL_QUIT || (ours && event.window.event == SDL_WINDOWEVENT_CLOSE);
        if (closing && !closedByUser && window != nullptr) {
            // The emulation goes on; the window just stops showing frames.
            closedByUser = true;
            SDL_HideWindow(window);
            std::fprintf(stderr, "orvex: the display window was closed; frames are no longer shown\n");
        }
    }
    return redraw;
}

// The frame shown stays in the primary surface until the next flip: where the
// window asks for its picture again, it is drawn from there (or from the
// texture, which holds it already). The shared-memory images do that
// themselves, on their thread or here.
void SdlDisplay::serviceWindow() {
    if (window == nullptr || !chain.primary.alive || (texture == nullptr && !windowSurface)) return;
    bool redraw = false;
    if (hostWindow && !shm.isOpen()) {
        // A round trip: at most every 50 ms.
        const uint64_t now = SDL_GetTicks64();
        if (now - lastSizeCheck >= 50) {
            lastSizeCheck = now;
            redraw = followHostWindowSize();
        }
    }
    redraw = pumpEvents() || redraw;
    if (closedByUser) return;
    if (shm.isOpen())
        shm.redrawIfAsked();
    else if (windowSurface && redraw)
        showOnWindowSurface(chain.primary.buffer);
    else if (redraw)
        presentTexture();
}

// SDL hears nothing of a resize of a window it did not create; the size is
// asked of the X server before each frame and handed to SDL when it changed,
// so that the picture is scaled to the window as in our own. True when it
// changed.
bool SdlDisplay::followHostWindowSize() {
#if defined(ORVEX_SDL_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return false;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attributes) == 0) return false;
    int width = 0, height = 0;
    SDL_GetWindowSize(window, &width, &height);
    if (attributes.width > 0 && attributes.height > 0 && (attributes.width != width || attributes.height != height)) {
        SDL_SetWindowSize(window, attributes.width, attributes.height);
        return true;
    }
#endif
    return false;
}

// The shown surface as X8R8G8B8 rows at pixels, pitch bytes apart.
void SdlDisplay::writeFrame(int buffer, void* pixels, int pitch) {
    const uint8_t* source = chain.bytes(buffer);
    auto* target = static_cast<uint8_t*>(pixels);
    for (uint32_t y = 0; y < kHeight; ++y) {
        const uint8_t* row = source + static_cast<size_t>(y) * chain.pitch();
        uint8_t* out = target + static_cast<size_t>(y) * pitch;
        if (chain.bits() == 32)
            std::memcpy(out, row, kWidth * 4);
        else
            widenX1R5G5B5(reinterpret_cast<const uint16_t*>(row), reinterpret_cast<uint32_t*>(out), kWidth);
    }
}

// A window of the picture's size and format takes the frame straight into its
// surface; any other is cleared and gets the frame scaled into place.
void SdlDisplay::showOnWindowSurface(int buffer) {
    SDL_Surface* target = SDL_GetWindowSurface(window);
    if (target == nullptr) return;
    const bool direct = target->w == static_cast<int>(kWidth) && target->h == static_cast<int>(kHeight) &&
                        target->format->format == SDL_PIXELFORMAT_RGB888;
    SDL_Surface* picture = direct ? target : frame;
    if (SDL_MUSTLOCK(picture) && SDL_LockSurface(picture) != 0) return;
    writeFrame(buffer, picture->pixels, picture->pitch);
    if (SDL_MUSTLOCK(picture)) SDL_UnlockSurface(picture);
    if (!direct) {
        SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 0, 0, 0));
        const PictureRect r = pictureRect(target->w, target->h);
        SDL_Rect place{r.x, r.y, r.width, r.height};
        SDL_BlitScaled(frame, nullptr, target, &place);
    }
    SDL_UpdateWindowSurface(window);
}

void SdlDisplay::show(int buffer) {
    if (texture == nullptr && !windowSurface) return;
    // The shared-memory images follow the window's size themselves.
    if (hostWindow && !shm.isOpen()) followHostWindowSize();
    pumpEvents();
    if (closedByUser) return;
    if (shm.isOpen()) {
        shm.show(chain.bytes(buffer), chain.bits(), chain.pitch());
        return;
    }
    if (windowSurface) {
        showOnWindowSurface(buffer);
        return;
    }
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture, nullptr, &pixels, &pitch) != 0) return;
    writeFrame(buffer, pixels, pitch);
    SDL_UnlockTexture(texture);
    presentTexture();
}

// The texture, which holds the frame shown, into the window.
void SdlDisplay::presentTexture() {
    // A window of the picture's own size is covered by it whole: nothing to
    // clear. Any other size has bars beside or above the picture.
    int outputWidth = 0, outputHeight = 0;
    if (SDL_GetRendererOutputSize(renderer, &outputWidth, &outputHeight) != 0 ||
        outputWidth != static_cast<int>(kWidth) || outputHeight != static_cast<int>(kHeight))
        SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
}

bool SdlDisplay::readWindowPixels(std::vector<uint32_t>& argb) {
    if (shm.isOpen()) return chain.primary.alive && shm.readPixels(argb);
    if (windowSurface) {
        // The window's surface holds what was last handed to the window.
        SDL_Surface* shown = window != nullptr && chain.primary.alive ? SDL_GetWindowSurface(window) : nullptr;
        if (shown == nullptr || shown->w != static_cast<int>(kWidth) || shown->h != static_cast<int>(kHeight))
            return false;
        argb.assign(static_cast<size_t>(kWidth) * kHeight, 0);
        if (SDL_MUSTLOCK(shown) && SDL_LockSurface(shown) != 0) return false;
        const bool read = SDL_ConvertPixels(kWidth, kHeight, shown->format->format, shown->pixels, shown->pitch,
                                            SDL_PIXELFORMAT_ARGB8888, argb.data(), kWidth * 4) == 0;
        if (SDL_MUSTLOCK(shown)) SDL_UnlockSurface(shown);
        return read;
    }
    if (renderer == nullptr || texture == nullptr || !chain.primary.alive) return false;
    int width = 0, height = 0;
    if (SDL_GetRendererOutputSize(renderer, &width, &height) != 0 || width != static_cast<int>(kWidth) ||
        height != static_cast<int>(kHeight))
        return false;
    argb.assign(static_cast<size_t>(kWidth) * kHeight, 0);
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    const bool read =
        SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, argb.data(), kWidth * 4) == 0;
    SDL_RenderPresent(renderer);
    return read;
}

SdlDisplay& sdlDisplay() {
    static SdlDisplay instance;
    return instance;
}

}  // namespace orvex::platform
